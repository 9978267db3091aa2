#!/usr/bin/env bash
# The namespace the end-to-end runs get: the loopback link alone, with no route to anywhere
# else, so a stray request fails at once (skipped where the namespace cannot be made).
set -u
[ "$(id -u)" -eq 0 ] || { echo "skipped: not root, so no namespace of our own"; exit 77; }
others=$(ip -o link | grep -v ': lo:')
routes=$(ip route show; ip -6 route show | grep -v '^::1 \|^fe80::/64')
[ -z "$others" ] || { echo "FAIL: links besides loopback: $others"; exit 1; }
[ -z "$routes" ] || { echo "FAIL: routes beyond loopback: $routes"; exit 1; }
ip -o link show lo | grep -q 'UP' || { echo "FAIL: loopback is down"; exit 1; }
echo "PASS"
