#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test with CTest.
#
#   scripts/test.sh            the plain build, the address+undefined sanitizer build, a bounded
#                              fuzzing run of the signature parsers and the Windows cross-build
#                              with its tests under Wine (what CI runs)
#   scripts/test.sh plain      only the plain build
#   scripts/test.sh asan       only the address+undefined sanitizer build
#   scripts/test.sh tsan       only the thread sanitizer build
#   scripts/test.sh fuzz       only the fuzzing run ($QUARN_FUZZ_SECONDS per harness, default 60)
#   scripts/test.sh win        the Windows cross-build with mingw-w64: build/win64 (its tests run
#                              under Wine) and build/win32 (the 32-bit program; built, not run)
#
# Each variant builds in build/<variant>; extra CMake options can be passed in QUARN_CMAKE_ARGS.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

variants=("$@")
[ ${#variants[@]} -eq 0 ] && variants=(plain asan fuzz win)
jobs=$(nproc 2>/dev/null || echo 2)
# A compiler cache, when there is one, makes a second run cheap; the first costs the same.
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi

for variant in "${variants[@]}"; do
    case "$variant" in
        fuzz) "$root/scripts/fuzz.sh" "${QUARN_FUZZ_SECONDS:-60}"; continue ;;
        win) "$root/scripts/test-win.sh"; continue ;;
        plain) sanitizer="" ;;
        asan) sanitizer="address" ;;
        tsan) sanitizer="thread" ;;
        *) echo "unknown variant: $variant (plain, asan, tsan, fuzz or win)" >&2; exit 2 ;;
    esac
    build="$root/build/$variant"
    echo "=== $variant: configure and build in $build"
    # shellcheck disable=SC2086
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUARN_SANITIZER="$sanitizer" $launcher ${QUARN_CMAKE_ARGS:-} >/dev/null
    cmake --build "$build" -j "$jobs"
    echo "=== $variant: test"
    ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900
done
