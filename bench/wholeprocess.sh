#!/usr/bin/env bash
# Whole-process measurements of the setup program, side by side in one run on one package:
#
#  1. The setup path: QuarnSetup run end to end against nginx on loopback - download, full
#     verification of the signature over the whole package, placing it in its slot - against
#     `curl -o`, `openssl dgst -sha256` and `cp` + `sync FILE` of the same file. The installer is
#     /bin/true, so its work is not part of the figure. On a first installation the setup places
#     the verified package by renaming it within one volume, so its path holds no copy of the
#     data; the comparison's copy is the allowance such a copy would need.
#  2. The peak memory (maximum resident set) of that setup run, with its dialog shown on a real
#     X server (Xvfb).
#  3. Start to first paint of the dialog: from the start of the process until its window is mapped
#     and viewable on the X server, for QuarnSetup and for a minimal Qt program showing one empty
#     dialog (quarn-bench-emptydialog), alternating, median of several starts each. The window is
#     looked for every few milliseconds with xwininfo, so both figures carry that resolution.
#
#   bench/wholeprocess.sh [BUILD_DIR]
#
# QUARN_BENCH_PACKAGE_MB sets the package size (default 1024), QUARN_BENCH_STARTS the number of
# starts per program (default 11). Needs nginx, Xvfb, xwininfo, curl, openssl and /usr/bin/time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
size_mb=${QUARN_BENCH_PACKAGE_MB:-1024}
starts=${QUARN_BENCH_STARTS:-11}

setup=$build/qvquarnsetup/ui/QuarnSetup
empty=$build/bench/quarn-bench-emptydialog
sign=$build/tools/quarn-sign/quarn-sign
publish=$build/bin/quarn-publish
for program in "$setup" "$empty" "$sign" "$publish"; do
    [ -x "$program" ] || { echo "missing $program (build it first)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-bench-XXXXXX")
nginx_pid=""
xvfb_pid=""
cleanup() {
    for pid in $nginx_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
say() { printf '%s\n' "$*"; }

# ---------------------------------------------------------------------------------------------
# The package, published to nginx on a free loopback port

say "Preparing a signed package of $size_mb MiB in $work"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/quarn.msi"
"$sign" sign --key "$root/development-signing-key/quarn-dev-private.pem" --version 4.0.99.1 \
    --package-id 0004.0000.0099.0001 "$work/quarn.msi" "$work/quarn55.msis" >/dev/null
rm -f "$work/quarn.msi"
"$publish" package "$work/site" "$work/quarn55.msis" >/dev/null
rm -f "$work/quarn55.msis"
package_bytes=$(stat -c %s "$work/site/downloads/quarn-setups/msi/quarn55.msis")

for attempt in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    "$publish" nginx-config "$work/site" "$work/nginx" "$port" >/dev/null
    nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$port/" && break
        sleep 0.05
    done
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
done
[ -n "$nginx_pid" ] || { echo "nginx did not start" >&2; exit 1; }
base_url="http://127.0.0.1:$port/downloads/quarn-setups/msi/"

Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
export DISPLAY=":$(head -n 1 "$work/display")"

# A fresh sandbox with the agreement recorded, no elevation, /bin/true as the installer.
sandbox() {
    local dir=$1
    rm -rf "$dir"
    mkdir -p "$dir/root/registry" "$dir/config"
    cat >"$dir/root/registry/HKEY_CURRENT_USER.reg" <<'EOF'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\SOFTWARE\Velmora\QuarnV4\Setup]
"ConfirmedAgreementVersion"=dword:000003e8
EOF
}
setup_env() {
    env QUARN_ROOT="$1/root/" XDG_CONFIG_HOME="$1/config" QUARN_ELEVATE= QUARN_MSIEXEC=/bin/true \
        QUARN_OPEN_URL=true QUARN_UI_SCRIPT=cancel "${@:2}"
}

# ---------------------------------------------------------------------------------------------
# 1 and 2: the setup path against curl + openssl + cp + sync

say "Setup path (QuarnSetup end to end, dialog on Xvfb)"
sandbox "$work/run"
sync
start=$(now)
setup_env "$work/run" /usr/bin/time -v -o "$work/time.txt" "$setup" "/URL:$base_url" \
    >"$work/setup.out" 2>&1 || true
setup_seconds=$(elapsed "$start" "$(now)")
peak_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
placed="$work/run/root/ProgramData/Velmora/Quarn/SetupV4/quarn.msi"
[ -f "$placed" ] || { echo "the setup did not place the package; see $work/run" >&2; cat "$work/setup.out" >&2; exit 1; }
rm -rf "$work/run"

say "curl -o, openssl dgst -sha256, cp + sync of the same file"
sync
start=$(now)
curl -s -o "$work/curl.msis" "${base_url}quarn55.msis"
curl_seconds=$(elapsed "$start" "$(now)")
start=$(now)
openssl dgst -sha256 "$work/curl.msis" >/dev/null
openssl_seconds=$(elapsed "$start" "$(now)")
start=$(now)
cp "$work/curl.msis" "$work/copy.msis"
# Only this file is made durable: a system-wide sync would also wait for everybody else's writes.
sync "$work/copy.msis"
copy_seconds=$(elapsed "$start" "$(now)")
rm -f "$work/curl.msis" "$work/copy.msis"
sum_seconds=$(echo "$curl_seconds + $openssl_seconds + $copy_seconds" | bc -l)

# ---------------------------------------------------------------------------------------------
# 3: start to first paint, QuarnSetup against the empty dialog

# Seconds from the start of the program until a window of WM_CLASS instance $1 is viewable.
first_paint() {
    local class=$1
    shift
    local started id=""
    started=$(now)
    "$@" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 2000); do
        # A window that goes away during the look makes xwininfo fail; the next look decides.
        id=$(xwininfo -root -tree 2>/dev/null | awk -v c="(\"$class\"" 'index($0, c) {print $1; exit}') || true
        if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable'; then
            break
        fi
        id=""
    done
    local seen
    seen=$(now)
    kill "$pid" 2>/dev/null || true
    local status=0
    wait "$pid" 2>/dev/null || status=$?
    # 143: ended by the TERM signal sent above, as expected.
    if [ "$status" -ne 0 ] && [ "$status" -ne 143 ]; then
        echo "note: $class ended with status $status when stopped" >&2
    fi
    [ -n "$id" ] || { echo "no window of $class appeared" >&2; exit 1; }
    elapsed "$started" "$seen"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

say "Start to first paint ($starts starts each, alternating)"
: >"$work/paint-setup"
: >"$work/paint-empty"
for _ in $(seq "$starts"); do
    # The setup's dialog waits for the user on an unreachable server: it stays up until killed.
    sandbox "$work/paint"
    first_paint QuarnSetup env QUARN_ROOT="$work/paint/root/" XDG_CONFIG_HOME="$work/paint/config" \
        QUARN_ELEVATE= QUARN_MSIEXEC=/bin/true "$setup" "/URL:http://127.0.0.1:9/none/" \
        >>"$work/paint-setup"
    first_paint quarn-bench-emptydialog "$empty" >>"$work/paint-empty"
done
paint_setup=$(median <"$work/paint-setup")
paint_empty=$(median <"$work/paint-empty")

# ---------------------------------------------------------------------------------------------

printf '\nPackage: %s bytes (%s MiB payload)\n' "$package_bytes" "$size_mb"
printf 'Setup path (download + full verification + placing): %.3f s\n' "$setup_seconds"
printf '  curl -o %.3f s + openssl dgst -sha256 %.3f s + cp and sync FILE %.3f s = %.3f s\n' \
    "$curl_seconds" "$openssl_seconds" "$copy_seconds" "$sum_seconds"
printf '  ratio %.3f (target <= 1.1)\n' "$(echo "$setup_seconds / $sum_seconds" | bc -l)"
printf 'Peak memory of the setup process with its dialog shown: %s KiB = %.1f MiB (target < 64 MiB)\n' \
    "$peak_kib" "$(echo "$peak_kib / 1024" | bc -l)"
printf 'Start to first paint, median of %s: QuarnSetup %.3f s, empty Qt dialog %.3f s, ratio %.2f (target <= 1.5)\n' \
    "$starts" "$paint_setup" "$paint_empty" "$(echo "$paint_setup / $paint_empty" | bc -l)"
