#!/usr/bin/env bash
# check_budget.sh: the verdicts of scripts/setup's budget check on a run of
# made-up stage times, as long as each total: within the budget the run
# passes silently; past the budget it passes with a warning naming the
# slowest stages; only past the limit (short of CI's 90 minutes) it fails.
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
fail=0

# verdict TOTAL-SECONDS EXPECTED-EXIT EXPECTED-TEXT (a grep -E pattern; empty:
# nothing may be printed)
verdict() {
  local out rc
  out=$(
    jobs=2
    # The clock stands still, so that a second that passes on a loaded
    # machine does not move the total past the figure the verdict is about.
    date() { echo 2000000000; }
    # shellcheck source=../scripts/lib/stages.sh
    . "$repo/scripts/lib/stages.sh"
    stage_names=(install-deps "build x64" "build i386-asan" "tests i386-asan" benchmarks)
    stage_secs=(51 454 757 552 108)
    stage_marks=("" "" "" "" "")
    run_start=$((2000000000 - $1))
    check_budget 2>&1
  )
  rc=$?
  if [ "$rc" != "$2" ]; then
    echo "FAIL: a run of $1 s: exit $rc ($2 expected); said: $out"
    fail=1
  fi
  if [ -z "$3" ] && [ -n "$out" ]; then
    echo "FAIL: a run of $1 s: printed \"$out\" (nothing expected)"
    fail=1
  fi
  if [ -n "$3" ] && ! printf '%s\n' "$out" | grep -Eq -- "$3"; then
    echo "FAIL: a run of $1 s: printed \"$out\" (\"$3\" expected)"
    fail=1
  fi
}

slowest='slowest stages: build i386-asan 12:37, tests i386-asan 9:12, build x64 7:34'
verdict $((44 * 60)) 0 ''
verdict $((45 * 60)) 0 ''
verdict $((72 * 60 + 41)) 0 "warning: over budget: 72:41 .*$slowest"
verdict $((80 * 60)) 0 "warning: over budget: 80:00 .*$slowest"
verdict $((80 * 60 + 1)) 1 "over the limit: 80:01 .*$slowest"
verdict $((95 * 60)) 1 "over the limit: 95:00 .*$slowest"

[ "$fail" = 0 ] && echo "budget check: every verdict as expected"
exit "$fail"
