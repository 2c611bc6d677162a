#!/usr/bin/env bash
# run_checked_test.sh RUN-CHECKED PROBE
# Lays out build folders of benchmark programs (the probe, each with its own
# cases) and runs bench/run-checked over them as CI's benchmark stage does:
# it passes the folder whose programs are right, and over every folder fails
# naming each program and case that timed a wrong result, crashed or did not
# run, after running every program (a failure in one flavour does not hide
# or stop the next). A program that ends in its first case has printed no
# report: that is no pass, and a crash there is named in that case.
# BENCHMARK_FILTER skips a program it leaves no case, and fails the run when
# it leaves none in any program; folders with no program at all fail it too.
set -uo pipefail
run_checked=$1
probe=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
# The filter is set by the checks below alone.
unset BENCHMARK_FILTER

# program FOLDER NAME CASES: a program of the folder whose cases are the
# probe's that CASES names (BENCHMARK_FILTER narrows them further).
program() {
  mkdir -p "$tmp/$1/bench/$2"
  printf '#!/bin/sh\nexec "%s" --probe_cases='"'%s'"' "$@"\n' "$probe" "$3" >"$tmp/$1/bench/$2/$2"
  chmod +x "$tmp/$1/bench/$2/$2"
}
program x64 bench_fine '^Fine/'
program x64 bench_wrong '^(Fine|WrongResult)/'
program x64 bench_crash '^(Fine/|Crashes|FineAfter)'
program x64 bench_exits '^(Fine/|ExitsEarly)'
# Ending in the first case, the program has printed nothing (the report's
# header comes with the first case's line).
program x64 bench_silent '^(ExitsEarly|FineAfter)'
program x64 bench_crash_first '^(Crashes|FineAfter)'
program i386 bench_fine '^Fine/'
mkdir -p "$tmp/x64-asan"

# The right programs alone pass.
out=$("$run_checked" "$tmp/i386" "$tmp/x64-asan" 2>"$tmp/err")
rc=$?
if [ "$rc" != 0 ] || ! grep -qx 'benchmarks: 1 programs, 1 cases, 0 failures' <<<"$out"; then
  echo "FAIL: a right program: exit $rc (0 expected)"
  printf '%s\n' "$out"
  cat "$tmp/err"
  fail=1
fi

# Every folder: the failures named, each once in the summary, nothing else.
out=$("$run_checked" "$tmp/x64" "$tmp/x64-asan" "$tmp/i386" 2>"$tmp/err")
rc=$?
expected="run-checked: x64/bench_crash: Crashes: crashed (signal 6) while it ran
run-checked: x64/bench_crash: FineAfter: not run
run-checked: x64/bench_crash_first: Crashes: crashed (signal 6) while it ran
run-checked: x64/bench_crash_first: FineAfter: not run
run-checked: x64/bench_exits: ExitsEarly: not reported: the program exited before it
run-checked: x64/bench_silent: ExitsEarly: not reported: the program exited before it
run-checked: x64/bench_silent: FineAfter: not run
run-checked: x64/bench_wrong: WrongResult/99: ERROR OCCURRED: 'the sum is wrong'"
named=$(grep '^run-checked: ' "$tmp/err" | sort -u)
if [ "$rc" != 1 ]; then
  echo "FAIL: exit $rc for programs that erred, crashed and stopped early (1 expected)"
  fail=1
fi
if [ "$named" != "$expected" ]; then
  echo "FAIL: the failures named:"
  printf '%s\n' "$named"
  echo "expected:"
  printf '%s\n' "$expected"
  fail=1
fi
if ! grep -qx 'benchmarks: 7 programs, 13 cases, 8 failures' <<<"$out"; then
  echo "FAIL: not every program and case was run and counted:"
  printf '%s\n' "$out" | grep -E '^(===|benchmarks:)'
  fail=1
fi
if ! grep -qx '=== benchmark: i386/bench_fine' <<<"$out"; then
  echo "FAIL: the folder after the failing one was not run"
  fail=1
fi

# A filter that leaves two programs no case: they are skipped and said to
# be, the others' Fine/100 alone runs and passes.
out=$(BENCHMARK_FILTER='^Fine/' "$run_checked" "$tmp/x64" "$tmp/i386" 2>"$tmp/err")
rc=$?
skips=$(grep '^=== benchmark: .*skipped' <<<"$out")
if [ "$rc" != 0 ] || grep -q "^run-checked: " "$tmp/err" ||
  ! grep -qx 'benchmarks: 5 programs, 5 cases, 0 failures, 2 programs skipped (BENCHMARK_FILTER)' <<<"$out" ||
  [ "$skips" != "=== benchmark: x64/bench_crash_first: skipped, BENCHMARK_FILTER '^Fine/' leaves it no case
=== benchmark: x64/bench_silent: skipped, BENCHMARK_FILTER '^Fine/' leaves it no case" ]; then
  echo "FAIL: BENCHMARK_FILTER '^Fine/' (2 programs without such a case): exit $rc (0 expected)"
  printf '%s\n' "$out" | grep -E '^(===|benchmarks:)'
  cat "$tmp/err"
  fail=1
fi

# A filter that leaves every program no case (a typo) measured nothing.
out=$(BENCHMARK_FILTER='^Fien/' "$run_checked" "$tmp/x64" "$tmp/i386" 2>"$tmp/err")
rc=$?
if [ "$rc" != 1 ] || grep -q '^=== benchmark: [^ ]*$' <<<"$out" ||
  ! grep -qx "run-checked: BENCHMARK_FILTER '^Fien/' leaves no case in any program (7 skipped): it measured nothing" "$tmp/err"; then
  echo "FAIL: BENCHMARK_FILTER '^Fien/' (no program has such a case): exit $rc (1 expected)"
  printf '%s\n' "$out" | grep -E '^(===|benchmarks:)'
  cat "$tmp/err"
  fail=1
fi

# Folders without a single benchmark program (builds that left them out)
# measured nothing.
out=$("$run_checked" "$tmp/x64-asan" 2>"$tmp/err")
rc=$?
if [ "$rc" != 1 ] || ! grep -qx "run-checked: no benchmark program in $tmp/x64-asan: it measured nothing" "$tmp/err"; then
  echo "FAIL: a folder without benchmark programs: exit $rc (1 expected)"
  printf '%s\n' "$out"
  cat "$tmp/err"
  fail=1
fi

[ "$fail" = 0 ] && echo "run-checked: every check passed"
exit "$fail"
