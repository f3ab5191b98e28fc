#!/usr/bin/env bash
# Installs what the Windows cross-build needs and builds the libraries Debian has no mingw package
# of (Crypto++ and GoogleTest) from Debian's own sources, for x86_64 and i686.
#
#   scripts/win-deps.sh            installs and builds what is missing, then prints the prefixes
#
# The libraries go to a prefix per library version and architecture in the user's cache folder
# (${XDG_CACHE_HOME:-$HOME/.cache}/quarn-mingw/<triplet>/<library>-<version>), so a second run,
# also from a fresh clone, does nothing. Standard output names the prefixes, one
# "QUARN_MINGW_PREFIX_<arch>=<folder list>" a line, for the toolchain files; progress goes to
# standard error.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quarn-mingw"
jobs=$(nproc 2>/dev/null || echo 2)

packages=(
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
    binutils-mingw-w64-i686 mingw-w64-tools wine wine64 googletest dpkg-dev libcrypto++-dev
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

install_packages() {
    local missing=() p
    for p in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq >&2
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# apt-get source needs the source index of Debian's own archive; a machine set up with binary
# packages only gets a deb-src twin of its Debian entries.
ensure_source_index() {
    if apt-cache showsrc libcrypto++ 2>/dev/null | grep -q '^Package:'; then
        return 0
    fi
    local list=/etc/apt/sources.list.d/debian.sources
    local twin=/etc/apt/sources.list.d/quarn-debian-src.sources
    if [ -f "$list" ]; then
        sed -n 's/^Types: deb$/Types: deb-src/;p' "$list" | $sudo tee "$twin" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list |
            $sudo tee /etc/apt/sources.list.d/quarn-debian-src.list >/dev/null
    else
        echo "win-deps: no Debian package source found to add a source entry for" >&2
        exit 1
    fi
    $sudo apt-get update -qq >&2
}

# The version Debian ships, with the characters a folder name should not carry made plain.
package_version() {
    dpkg-query -W -f='${Version}' "$1" | tr -c 'A-Za-z0-9.\n' '_'
}

build_cryptopp() {
    local triplet=$1 prefix=$2 version
    version=$(dpkg-query -W -f='${Version}' libcrypto++-dev)
    ensure_source_index
    local work
    work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-cryptopp-XXXXXX")
    (
        cd "$work"
        apt-get source -qq "libcrypto++=$version" >source.log 2>&1 || { cat source.log >&2; exit 1; }
        cd "$(find . -maxdepth 1 -mindepth 1 -type d | head -n 1)"
        # Vista is the oldest system the program supports, so the library uses nothing newer.
        make -s -j"$jobs" static CXX="$triplet-g++-posix" AR="$triplet-ar" RANLIB="$triplet-ranlib" \
            CXXFLAGS="-DNDEBUG -O2 -D_WIN32_WINNT=0x0600" >build.log 2>&1 ||
            { tail -n 40 build.log >&2; exit 1; }
        mkdir -p "$prefix.tmp/include/cryptopp" "$prefix.tmp/lib/pkgconfig"
        cp ./*.h "$prefix.tmp/include/cryptopp/"
        # Debian's build names the library after its package.
        cp "$(ls libcryptopp.a libcrypto++.a 2>/dev/null | head -n 1)" "$prefix.tmp/lib/libcryptopp.a"
    )
    rm -rf "$work"
    # The same module name as Debian's package, so the build finds it the same way.
    cat >"$prefix.tmp/lib/pkgconfig/libcrypto++.pc" <<EOF
prefix=$prefix
Name: libcrypto++
Description: Crypto++ for $triplet, built from Debian's source $version
Version: ${version%%+*}
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lcryptopp -lbcrypt
EOF
    mv "$prefix.tmp" "$prefix"
}

build_googletest() {
    local triplet=$1 prefix=$2 toolchain=$3
    local work
    work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-googletest-XXXXXX")
    cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix.tmp" \
        -Dgtest_disable_pthreads=ON -DCMAKE_CXX_FLAGS="-DGTEST_HAS_PTHREAD=0" >/dev/null
    cmake --build "$work" -j "$jobs" >/dev/null
    cmake --install "$work" >/dev/null
    rm -rf "$work"
    mv "$prefix.tmp" "$prefix"
}

install_packages
cryptopp_version=$(package_version libcrypto++-dev)
googletest_version=$(package_version googletest)
for arch in x86_64 i686; do
    triplet="$arch-w64-mingw32"
    toolchain="$root/cmake/mingw-$arch.cmake"
    cryptopp="$cache/$triplet/cryptopp-$cryptopp_version"
    googletest="$cache/$triplet/googletest-$googletest_version"
    mkdir -p "$cache/$triplet"
    if [ ! -d "$cryptopp" ]; then
        echo "=== win-deps: building Crypto++ $cryptopp_version for $triplet" >&2
        rm -rf "$cryptopp.tmp"
        build_cryptopp "$triplet" "$cryptopp"
    fi
    if [ ! -d "$googletest" ]; then
        echo "=== win-deps: building GoogleTest $googletest_version for $triplet" >&2
        rm -rf "$googletest.tmp"
        build_googletest "$triplet" "$googletest" "$toolchain"
    fi
    echo "QUARN_MINGW_PREFIX_$arch=$cryptopp;$googletest"
done
