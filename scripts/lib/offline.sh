#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose only link is loopback: the
# end-to-end tests reach their own servers on 127.0.0.1 and nothing else, so a request that
# would leave this computer fails the test instead of going out. Creating the namespace needs
# root (make test and CI run as root); elsewhere the command runs as it is, with a note.
#
# Usage: offline.sh COMMAND [ARGS...]
set -u
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' offline "$@"
fi
echo "note: not root, so this test runs with the network reachable" >&2
exec "$@"
