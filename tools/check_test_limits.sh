#!/usr/bin/env bash
# check_test_limits.sh BUILD-DIR FACTOR SLACK: every ctest test of the build folder has the
# time limit and cost made from its measured time in cmake/test-times.txt
# (cmake/TestLimits.cmake), not a flat limit, and the limit is the rule's
# (FACTOR times the time and SLACK seconds, as TestLimits.cmake sets them).
# A test without a line there fails this check, named, until its time is
# measured and added.
set -u
dir=${1:?usage: check_test_limits.sh BUILD-DIR FACTOR SLACK}
factor=${2:?usage: check_test_limits.sh BUILD-DIR FACTOR SLACK}
slack=${3:?usage: check_test_limits.sh BUILD-DIR FACTOR SLACK}
json=$(ctest --test-dir "$dir" --show-only=json-v1) || { echo "FAIL: ctest could not list $dir"; exit 1; }
printf '%s' "$json" | python3 -c '
import json, sys, math
factor, slack = int(sys.argv[1]), int(sys.argv[2])
tests = json.load(sys.stdin)["tests"]
bad = 0
for t in tests:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    limit, cost = props.get("TIMEOUT"), props.get("COST")
    if limit is None or cost is None:
        print("FAIL: %s: %s; add its measured time to cmake/test-times.txt"
              % (t["name"], "no time limit" if limit is None else "limit %d s not from a measured time" % limit))
        bad += 1
        continue
    want = math.ceil((factor * cost + slack) / 10) * 10
    if limit != want:
        print("FAIL: %s: limit %d s, not %d x %d s + %d s = %d s" % (t["name"], limit, factor, cost, slack, want))
        bad += 1
if not tests:
    print("FAIL: no test in the build folder")
    bad += 1
if bad == 0:
    print("test limits: each of the %d tests has its measured limit" % len(tests))
sys.exit(1 if bad else 0)
' "$factor" "$slack"
