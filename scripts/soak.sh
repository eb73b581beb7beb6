#!/usr/bin/env bash
# Soak: scripts/soak.sh BUILD_DIR [SECONDS] [LEAK_SECONDS]
# Polls through the link for SECONDS (default 600) under mixed faults of qmd416-sim and prints the
# resident memory at the start and at the end; then a shorter run (default 60 s) under valgrind's
# leak check, which fails on any definitely or indirectly lost block. Stops by itself.
set -euo pipefail
build=${1:?build dir}
seconds=${2:-600}
leak_seconds=${3:-60}
soak="$build/bin/fault_soak"
[ -x "$soak" ] || { echo "soak: $soak is not built"; exit 1; }

echo "soak: ${seconds} s of polling under faults"
"$soak" --seconds "$seconds"

if command -v valgrind >/dev/null 2>&1; then
  echo "soak: ${leak_seconds} s under valgrind's leak check"
  log="$build/soak-valgrind.log"
  # Slower under valgrind: one request every 200 ms.
  if valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
      --error-exitcode=3 --log-file="$log" "$soak" --seconds "$leak_seconds" --interval 200; then
    grep -E "definitely lost|indirectly lost|ERROR SUMMARY" "$log" | sed 's/^==[0-9]*== /soak: valgrind: /'
  else
    echo "soak: valgrind found leaks or errors (see $log)"
    grep -E "definitely lost|indirectly lost|ERROR SUMMARY" "$log" || true
    exit 1
  fi
else
  echo "soak: valgrind is not installed; no leak check"
  exit 1
fi
