#!/bin/sh
# Builds WALLETWARD in its checkout and starts it in this terminal, in the
# directory this was called from: an empty data path keeps the cards there,
# not inside the checkout.
set -e
checkout=$(cd "$(dirname "$0")/.." && pwd)
"$checkout/scripts/setup.sh" run >&2
cmake -S "$checkout" -B "$checkout/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWALLETWARD_TESTS=OFF >/dev/null
cmake --build "$checkout/build" --target walletward >&2
exec "$checkout/build/walletward" "$@"
