#!/usr/bin/env bash
# Runs a fuzzer once over every file in the given folders (each file whole, however large),
# failing when any input crashes it.
set -euo pipefail
fuzzer=$1
shift
mapfile -d '' inputs < <(find "$@" -type f -print0 | sort -z)
if [[ ${#inputs[@]} -eq 0 ]]; then
  echo "no seeds in $*" >&2
  exit 1
fi
echo "replaying ${#inputs[@]} inputs"
exec "$fuzzer" -rss_limit_mb=4096 "${inputs[@]}"
