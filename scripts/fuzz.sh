#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time each: scripts/fuzz.sh BUILD_DIR SECONDS
# Replays the kept regression inputs first; any crash, leak or sanitizer report fails the run.
set -euo pipefail
build=${1:?build dir}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
shopt -s nullglob
for bin in "$build"/bin/*_fuzz; do
  name=$(basename "$bin")
  corpus_src="$root/fuzz/corpus/$name"
  work="$build/corpus/$name"
  mkdir -p "$work"
  if [ -d "$corpus_src" ]; then cp -n "$corpus_src"/* "$work"/ 2>/dev/null || true; fi
  regress="$root/fuzz/regressions/$name"
  if [ -d "$regress" ] && [ -n "$(ls -A "$regress")" ]; then
    if ! "$bin" "$regress"/* >"$build/$name.regress.log" 2>&1; then
      echo "fuzz: $name: a kept regression input fails again (see $build/$name.regress.log)"
      status=1
      continue
    fi
  fi
  if "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/$name-" \
      "$work" >"$build/$name.log" 2>&1; then
    execs=$(grep -m1 'stat::number_of_executed_units' "$build/$name.log" | awk '{print $2}')
    echo "fuzz: $name: ${execs:-?} executions in ${seconds}s, no findings"
  else
    echo "fuzz: $name: FINDING (log: $build/$name.log)"
    tail -n 30 "$build/$name.log"
    status=1
  fi
done
exit $status
