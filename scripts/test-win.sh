#!/usr/bin/env bash
# The Windows variant of scripts/test.sh: installs the cross compilers, Wine and the cross-built
# libraries (scripts/win-deps.sh), builds build/win64 and build/win32 with mingw-w64, and runs the
# tests of build/win64 with CTest under Wine, in a Wine prefix of its own below the build folder
# with one wineserver, which it stops at the end. The 32-bit build is the program as shipped;
# Debian's Wine runs 64-bit programs only, so it is built and linked, not run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
    # Paths below the tree count as relative, so a fresh clone elsewhere (as in CI) finds what an
    # earlier build compiled; the debug information then names that build's folder.
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

prefixes=$("$root/scripts/win-deps.sh" | sed -n 's/^QUARN_MINGW_PREFIX_//p')
prefix_of() {
    printf '%s\n' "$prefixes" | sed -n "s/^$1=//p"
}

for arch in x86_64 i686; do
    case "$arch" in
        x86_64) build="$root/build/win64" ;;
        i686) build="$root/build/win32" ;;
    esac
    echo "=== win ($arch): configure and build in $build"
    # shellcheck disable=SC2086
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
        -DQUARN_MINGW_PREFIX="$(prefix_of "$arch")" $launcher ${QUARN_CMAKE_ARGS:-} >/dev/null
    if [ "$arch" = x86_64 ]; then
        cmake --build "$build" -j "$jobs"
    else
        # Every library and program but the test programs, which only the 64-bit build runs.
        mapfile -t targets < <(ninja -C "$build" -t targets all |
            sed -n 's/^\([^:]*\.\(exe\|a\)\): .*/\1/p' | grep -v '_tests\.exe$')
        cmake --build "$build" -j "$jobs" --target "${targets[@]}"
    fi
    "$root/scripts/check-win-imports.sh" "$arch" "$build"
done

# A prefix of our own, and one wineserver kept running for the whole run: without it every test
# program would start (and wait for) a server of its own.
build="$root/build/win64"
export WINEPREFIX="$build/wine"
export WINEDEBUG=-all
# No downloads of Wine's .NET and browser engines; the C locale gives the Windows-1252 code page.
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
stop_wine() {
    wineserver -k >/dev/null 2>&1 || true
}
trap stop_wine EXIT
echo "=== win (x86_64): Wine prefix $WINEPREFIX"
# The server needs the prefix's folder; wineboot fills it on the first run.
mkdir -p "$WINEPREFIX"
setsid bash -c 'wineserver -p && /usr/lib/wine/wine64 wineboot --init' </dev/null >/dev/null 2>&1
echo "=== win (x86_64): test under Wine"
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 || status=$?
# Each skip names what Wine (or this system) lacks; CTest counts them, this shows why.
log="$build/Testing/Temporary/LastTest.log"
if [ -f "$log" ] && grep -q '^\[  SKIPPED \]' "$log"; then
    echo "=== win (x86_64): skipped tests and their reasons"
    awk '/^\[ RUN      \]/ { test = $4 } /: Skipped$/ { getline reason; print "  " test ": " reason }' "$log"
fi
exit "$status"
