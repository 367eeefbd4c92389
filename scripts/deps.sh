#!/usr/bin/env bash
# Installs the build's dependencies that are missing. As root it runs apt-get; otherwise it
# prints the apt-get line to run and stops with a non-zero status.
set -euo pipefail

# clang and its runtime libraries (the fuzz targets' libFuzzer) build the tree a second time.
packages=(cmake g++ make libgtest-dev libtirpc-dev libacl1-dev libncurses-dev libcrypt-dev
          libnsl-dev libmount-dev libpam0g-dev rpcbind clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
