#!/bin/sh
# Installs what building and testing need, when it is missing (Debian).
set -e
packages="g++ cmake ninja-build pkg-config libncurses-dev libgtest-dev tmux libvterm-dev libsodium-dev"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  echo "Installing:$missing"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y $missing
fi
