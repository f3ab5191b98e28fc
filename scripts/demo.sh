#!/usr/bin/env bash
# The main job, end to end, in a sandbox: installs what is missing, builds, publishes the demo
# product's signed package to a local nginx, and runs the setup program against it twice - a first
# installation, then, with a newer package published, the update.
#
#   scripts/demo.sh
#
# With a display the setup's real dialogs appear and wait for you (the agreement, any question).
# Without one (or with QUARN_DEMO_HEADLESS=1) it runs under Xvfb with the agreement recorded
# beforehand. Either way the setup records its own windows as it shows them: build/demo-run/shots/
# holds one folder per run with a numbered picture of every state and every box, in order.
# Everything lives in build/demo-run (QUARN_DEMO_DIR), which is made anew on every run; the build
# is build/plain, shared with scripts/test.sh (QUARN_DEMO_BUILD).
# Whatever the script started is stopped when it ends, also when it is interrupted.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_DEMO_BUILD:-$root/build/plain}
demo=${QUARN_DEMO_DIR:-$root/build/demo-run}
old_version=4.0.55.1
new_version=4.0.55.2

say() { printf '\n=== %s\n' "$*"; }

# ---------------------------------------------------------------------------------------------
# Stopping what was started

nginx_pid=""
xvfb_pid=""
setup_pid=""

stop_pid() {
    local pid=$1
    [ -n "$pid" ] || return 0
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    stop_pid "$setup_pid"
    stop_pid "$nginx_pid"
    stop_pid "$xvfb_pid"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---------------------------------------------------------------------------------------------
# Build

"$root/scripts/install-deps.sh"

say "Building in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
    --target quarn-msiexec quarn-publish quarn-sign quarn_demo_packages
# The setup program: whatever build output is named QuarnSetup.
setup_output=$(ninja -C "$build" -t targets all 2>/dev/null |
    sed -n 's/^\([^:]*QuarnSetup\): CXX_EXECUTABLE_LINKER.*/\1/p' | head -n 1)
if [ -n "$setup_output" ]; then
    ninja -C "$build" "$setup_output"
fi

msiexec=$build/bin/quarn-msiexec
publish=$build/bin/quarn-publish
sign=$(find "$build/tools/quarn-sign" -maxdepth 1 -type f -name quarn-sign | head -n 1)
setup=""
[ -n "$setup_output" ] && [ -x "$build/$setup_output" ] && setup=$build/$setup_output
package() { echo "$build/demo/$1/quarn55.msis"; }

# ---------------------------------------------------------------------------------------------
# Sandbox, published package, web server

say "Sandbox in $demo"
rm -rf "$demo"
mkdir -p "$demo/root" "$demo/config" "$demo/site" "$demo/shots"
export QUARN_ROOT=$demo/root/
export XDG_CONFIG_HOME=$demo/config
# The setup starts this installer stand-in as "msiexec.exe"; inside the sandbox it needs no
# elevation, and no browser is opened for web addresses.
export QUARN_MSIEXEC=$msiexec
export QUARN_ELEVATE=
export QUARN_OPEN_URL=true

say "Publishing the demo package $old_version"
"$publish" package "$demo/site" "$(package "$old_version")"

say "Starting nginx on a free loopback port"
port=""
for attempt in $(seq 20); do
    candidate=$((20000 + RANDOM % 40000))
    state=$demo/nginx-$attempt
    "$publish" nginx-config "$demo/site" "$state" "$candidate" >/dev/null
    nginx -p "$state/" -c "$state/nginx.conf" -e "$state/error.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
        [ -s "$state/nginx.pid" ] && break
        kill -0 "$nginx_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -s "$state/nginx.pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
        port=$candidate
        break
    fi
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
done
[ -n "$port" ] || { echo "nginx could not be started (see $demo/nginx-*/error.log)" >&2; exit 1; }
base_url="http://127.0.0.1:$port/downloads/quarn-setups/msi/"
echo "Update server: $base_url (configuration $state/nginx.conf)"
curl -sS -I "${base_url}quarn55.msis" | sed -n '1p;/^Content-Length/p;/^Accept-Ranges/p'

# ---------------------------------------------------------------------------------------------
# Display

headless=${QUARN_DEMO_HEADLESS:-}
[ -z "${DISPLAY:-}" ] && headless=1
# Nobody answers a question under Xvfb: a run that waits for one is stopped after a while.
setup_timeout=${QUARN_DEMO_TIMEOUT:-$([ -n "$headless" ] && echo 180 || echo 1800)}
if [ -n "$headless" ]; then
    say "No display: starting Xvfb"
    Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$demo/display" 2>"$demo/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$demo/display" ] && break
        sleep 0.05
    done
    [ -s "$demo/display" ] || { echo "Xvfb did not start (see $demo/xvfb.log)" >&2; exit 1; }
    export DISPLAY=":$(head -n 1 "$demo/display")"
    echo "DISPLAY=$DISPLAY"
    # Nobody is there to tick the agreement: it is recorded for this user beforehand, as a user
    # who confirmed it on an earlier run would have it.
    mkdir -p "$QUARN_ROOT/registry"
    cat >"$QUARN_ROOT/registry/HKEY_CURRENT_USER.reg" <<'EOF'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\SOFTWARE]

[HKEY_CURRENT_USER\SOFTWARE\Velmora]

[HKEY_CURRENT_USER\SOFTWARE\Velmora\QuarnV4]

[HKEY_CURRENT_USER\SOFTWARE\Velmora\QuarnV4\Setup]
"ConfirmedAgreementVersion"=dword:00000002
EOF
    chmod 600 "$QUARN_ROOT/registry/HKEY_CURRENT_USER.reg"
fi

# ---------------------------------------------------------------------------------------------
# One setup run against the server

report() {
    local name=$1
    say "What the user saw ($demo/shots/$name/)"
    find "$demo/shots/$name" -name '*.png' -printf '%f\n' 2>/dev/null | sort || true
    say "Key lines of the setup's log"
    find "$QUARN_ROOT" -name '*.log' ! -name 'quarn-msiexec.log' -newer "$demo/run.stamp" \
        -exec grep -h -E 'data directory found|No Quarn installation|Last installed MSI|Version available|Download result|Most recent MSI|Msiexec parameters|Msiexec terminated' {} + \
        2>/dev/null | tail -n 25 || true
    say "Installer command lines"
    grep -h 'Command line:\|Exit code' "$QUARN_ROOT/Temp/quarn-msiexec.log" 2>/dev/null | tail -n 6 || true
    say "Installed files"
    find "$QUARN_ROOT/Program Files" -type f -printf '%P\n' 2>/dev/null | sort || true
    if [ -f "$QUARN_ROOT/Program Files/Velmora/Quarn/version.txt" ]; then
        echo "version.txt: $(cat "$QUARN_ROOT/Program Files/Velmora/Quarn/version.txt")"
    fi
}

run_setup() {
    local name=$1
    touch "$demo/run.stamp"
    if [ -z "$setup" ]; then
        # Until the setup program is built, the installer stand-in is run the way it would be:
        # the package fetched from the server, split into package and signature, and the line the
        # setup writes for it.
        say "QuarnSetup is not built: fetching and installing as the setup would ($name)"
        local slot=$demo/slot-$name
        mkdir -p "$slot"
        curl -sS -o "$slot/quarn55.msis" "${base_url}quarn55.msis"
        "$sign" detach "$slot/quarn55.msis" "$slot/quarn.msi" "$slot/quarn-msi.info"
        local params=(/i "$slot/quarn.msi")
        local installed
        installed=$(grep -h '"SetupVersionString"' "$QUARN_ROOT/registry/HKEY_LOCAL_MACHINE.reg" 2>/dev/null | cut -d'"' -f4 || true)
        local version=$2
        if [ -n "$installed" ] && [ "$installed" != "$version" ]; then
            params+=(REINSTALL=ALL REINSTALLMODE=vomus IS_MINOR_UPGRADE=1)
        fi
        params+=("TAVINEINFO=" "QUARNSETUPEXEPATH=$build/bin/QuarnSetup")
        "$msiexec" "${params[@]}" || echo "installer exit code $?"
        return 0
    fi

    # ----- the setup program runs here -----
    # DEBUG2 brings the installer's command line and exit code into the setup's log.
    say "Running $setup /URL:$base_url /LOGLEVEL:DEBUG2 ($name)"
    # The setup pictures each of its windows as it shows them, on its own user-interface thread.
    QUARN_RECORD_DIALOGS=$demo/shots/$name \
        timeout --signal=TERM "$setup_timeout" "$setup" "/URL:$base_url" /LOGLEVEL:DEBUG2 &
    setup_pid=$!
    local status=0
    wait "$setup_pid" || status=$?
    setup_pid=""
    # The setup's own exit code is always 1; 124 means it was stopped by the time limit.
    if [ "$status" -eq 124 ]; then
        echo "The setup did not finish within $setup_timeout s and was stopped."
    fi
}

run_setup first-install "$old_version"
report first-install

say "Publishing the newer demo package $new_version"
"$publish" package "$demo/site" "$(package "$new_version")"
run_setup update "$new_version"
report update

say "Done"
echo "Sandbox root:  $QUARN_ROOT"
echo "Pictures:      $demo/shots/ ($(find "$demo/shots" -name '*.png' | wc -l) files)"
echo "Installer log: $QUARN_ROOT/Temp/quarn-msiexec.log"
