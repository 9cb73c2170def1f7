#!/bin/sh
# Builds WALLETWARD in its checkout and starts it in this terminal, in the
# directory this was called from: an empty data path keeps the cards there,
# not inside the checkout. It builds in the checkout's build/, or in the
# folder WALLETWARD_BUILD_DIR names.
set -e
checkout=$(cd "$(dirname "$0")/.." && pwd)
build=${WALLETWARD_BUILD_DIR:-$checkout/build}
"$checkout/scripts/setup.sh" run >&2
cmake -S "$checkout" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWALLETWARD_TESTS=OFF >/dev/null
# Everything the build tree installs, so that `cmake --install` works right
# after (the man page is compressed at the build).
cmake --build "$build" >&2
exec "$build/walletward" "$@"
