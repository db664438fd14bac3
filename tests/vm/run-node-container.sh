#!/bin/sh
# run-node-container.sh GUEST STATIC-BINARY: the static binary in the guest,
# as a node image's entrypoint runs it (node-container).
set -eu
cp "$2" boot/
exec "$1" run "$PWD/boot" cgpropagate_static node-container -- sh node-container
