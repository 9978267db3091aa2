#!/usr/bin/env bash
# Installs the Debian packages listed in debian-packages.txt that are missing.
# Quiet when everything is already present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v '^\s*#' "$here/debian-packages.txt" | sed '/^\s*$/d')
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
if [[ $(id -u) -ne 0 ]]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Run as root, or install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive

# Another package manager (an unattended upgrade, a software centre) may hold apt's or
# dpkg's lock for a while: wait for it, as apt itself would, instead of failing.
lock_wait=${APT_LOCK_WAIT_SECONDS:-600}
apt_waiting() {
  local deadline=$((SECONDS + lock_wait)) log status
  log=$(mktemp)
  while true; do
    status=0
    apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$log" || status=$?
    cat "$log" >&2
    if [[ $status -eq 0 ]]; then rm -f "$log"; return 0; fi
    if ! grep -q 'Could not get lock\|Unable to lock' "$log" || ((SECONDS >= deadline)); then
      rm -f "$log"
      return "$status"
    fi
    echo "Waiting for the package manager that holds the lock…" >&2
    sleep 5
  done
}
apt_waiting update -qq
apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
