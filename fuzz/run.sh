#!/usr/bin/env bash
# `make fuzz`: runs each harness for a while, starting from its committed seeds. What a run
# finds new is kept in the scratch folder (<scratch>/<reader>/, read again by the next run),
# crash inputs in <scratch>/crashes/. Replay one with `<build>/fuzz/<reader>_fuzz <file>`.
# Usage: fuzz/run.sh <build>/fuzz <seconds per harness> <scratch folder>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 seconds=$2 scratch=$3
mkdir -p "$scratch/crashes"
# The harnesses' own files on tmpfs: the data-file writers sync every file they replace.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
failed=()
for seeds in "$here"/corpus/*/; do
  reader=$(basename "$seeds")
  mkdir -p "$scratch/$reader"
  echo "== $reader (${seconds} s)"
  # The program's own log lines would drown libFuzzer's; crashes are still reported.
  "$bin/${reader}_fuzz" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$scratch/crashes/$reader-" \
    "$scratch/$reader" "$seeds" >"$scratch/$reader.log" 2>&1
  status=$?
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)|ERROR|SUMMARY|Test unit written' \
    "$scratch/$reader.log"
  echo "corpus: $(find "$scratch/$reader" -type f | wc -l) new inputs kept"
  [[ $status -eq 0 ]] || failed+=("$reader")
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "crashed: ${failed[*]} (inputs in $scratch/crashes, logs in $scratch/<reader>.log)" >&2
  exit 1
fi
