#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run its demo.
# Idempotent: prints nothing and changes nothing when everything is already present.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config ccache clang clang-format libclang-rt-14-dev
    # libraries
    libcrypto++-dev libcurl4-openssl-dev qt6-base-dev libcpp-httplib-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # real peers and tools the tests start
    nginx-light tinyproxy microsocks msitools attr openssl python3 python3-cryptography time
    # the demo product's packages, requests against the demo server, the headless demo and its
    # screenshots
    wixl curl xvfb x11-apps x11-utils imagemagick
    # the dialogs: German standard buttons, a font for offscreen tests and rendered screenshots
    qt6-translations-l10n fonts-dejavu-core xauth
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
