#!/bin/sh
# Installs what building and testing need, when it is missing (Debian).
set -e
# The PDF printer route draws with cairo in a fontconfig-found font on the
# paper libpaper names; its tests read the documents with poppler-utils and
# qpdf.
packages="g++ cmake ninja-build pkg-config libncurses-dev libgtest-dev tmux libvterm-dev libsodium-dev libcairo2-dev libfontconfig-dev libpaper-dev fonts-dejavu-core poppler-utils qpdf"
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
