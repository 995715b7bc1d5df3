#!/bin/sh
# The verdict of one scenario of the bench guest: prints what the guest saw
# and passes only on the guest's PASS for it.
# Usage: verdict.sh OUT_DIR DRIVER/SCENARIO
out=$1
name=$2
log=$out/share/$(echo "$name" | tr / _).log
[ -f "$log" ] && cat "$log"
verdict=$(awk -v n="$name" '$1 == n {print $2}' "$out/results.txt" 2>/dev/null)
echo "verdict: ${verdict:-none (the scenario did not run)}"
[ "$verdict" = PASS ]
