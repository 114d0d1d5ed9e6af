#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need on Debian 12. Safe to run again.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    clang libclang-rt-14-dev llvm
    qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev libx11-dev libxtst-dev libxfixes-dev libxdamage-dev
    stunnel4 openssl libssl-dev
    xvfb xclip xdotool xauth x11-utils imagemagick xdg-utils
    libbenchmark-dev
    binutils procps iproute2 python3 curl
    clang-format
    librsvg2-bin help2man desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
