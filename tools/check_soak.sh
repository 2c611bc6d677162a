#!/bin/sh
# check_soak.sh BUILD-DIR: scripts/soak over a probe folder of two stand-in
# gtest programs and a test that is none (BUILD-DIR/soak-probe): a run
# counts the cases of the tests it soaks and no other's (the probe also
# writes the other test's results, as a second soak in the same folder
# would), a test without results is no error, a --gtest filter that leaves
# no case stops it with exit 2, a second soak of a test already soaked in
# that folder is refused, a failed run names the tests that failed and the
# gtest cases that failed or crashed, and a run stopped at --timeout names
# the tests it stopped and the gtest case each was in.
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
case "$build" in
  "$repo"/build/*) ;;
  *) echo "check_soak: $build is not a folder under $repo/build"; exit 1 ;;
esac
probe="$build/soak-probe"
flavour=${probe#"$repo"/build/}
rm -rf "$probe"
mkdir -p "$probe/test-results"
trap 'rm -rf "$probe"' EXIT

# The stand-in program: 3 cases under the filter "Probe.*" (or none), 0
# under any other; the other test's file gets 50.
cat >"$probe/case.sh" <<'EOF'
#!/bin/sh
out=${GTEST_OUTPUT#xml:}
case "${GTEST_FILTER:-Probe.*}" in
  Probe.*|"*") n=3 ;;
  *) n=0 ;;
esac
echo "<testsuites tests=\"$n\" name=\"AllTests\">" >"$out"
echo "<testsuites tests=\"50\" name=\"AllTests\">" >"$(dirname "$out")/probe_b.xml"
echo "[  PASSED  ] $n tests."
EOF
chmod +x "$probe/case.sh"
for t in probe_a probe_b; do
  echo "add_test($t \"$probe/case.sh\")"
  echo "set_tests_properties($t PROPERTIES ENVIRONMENT \"GTEST_OUTPUT=xml:$probe/test-results/$t.xml\")"
done >"$probe/CTestTestfile.cmake"
echo 'add_test(probe_plain "true")' >>"$probe/CTestTestfile.cmake"

# Stand-ins that hang, one in a gtest case after a case that passed, one no
# gtest program; each leaves a file once it is where it hangs.
cat >"$probe/hang.sh" <<'EOF'
#!/bin/sh
echo "[ RUN      ] Probe.Passes"
echo "[       OK ] Probe.Passes (0 ms)"
echo "[ RUN      ] Probe.Hangs"
: >"$1"
exec sleep 300
EOF
chmod +x "$probe/hang.sh"
cat >>"$probe/CTestTestfile.cmake" <<EOF
add_test(probe_hang "$probe/hang.sh" "$probe/hang.started")
add_test(probe_sleep "sh" "-c" ": >$probe/sleep.started; exec sleep 300")
EOF

# A gtest program's output, case by case: cases.sh ok:NAME failed:NAME
# crash:NAME (the program dies in that case)...
cat >"$probe/cases.sh" <<'EOF'
#!/bin/sh
for c; do
  echo "[ RUN      ] ${c#*:}"
  case $c in
    ok:*) echo "[       OK ] ${c#*:} (0 ms)" ;;
    failed:*) echo "probe.cpp:1: Failure"; echo "[  FAILED  ] ${c#*:} (0 ms)"; status=1 ;;
    crash:*) kill -SEGV $$ ;;
  esac
done
exit ${status:-0}
EOF
chmod +x "$probe/cases.sh"
# Ten tests, so that ctest pads its "N/10 Test #N" lines.
cat >>"$probe/CTestTestfile.cmake" <<EOF
add_test(probe_crash1 "$probe/cases.sh" "ok:Probe.Before" "crash:Probe.CrashesA")
add_test(probe_crash2 "$probe/cases.sh" "crash:Probe.CrashesB")
add_test(probe_failed "$probe/cases.sh" "ok:Probe.One" "failed:Probe.Fails" "ok:Probe.After")
EOF
for i in 1 2 3 4 5 6 7; do echo "add_test(probe_pad$i \"true\")"; done >>"$probe/CTestTestfile.cmake"

fail=0
soak() { "$repo/scripts/soak" --flavour "$flavour" --load 0 --runs 1 "$@" 'probe_(a|plain)' 2>&1; }

out=$(soak --gtest 'Probe.*')
rc=$?
if [ "$rc" != 0 ] || ! printf '%s\n' "$out" | grep -q "run 1/1: passed, 3 gtest cases"; then
  echo "FAIL: a soak of probe_a (3 cases): exit $rc, output: $out"
  fail=1
fi

out=$(soak --gtest 'Prboe.*')
rc=$?
if [ "$rc" != 2 ] || ! printf '%s\n' "$out" | grep -q "matches no case"; then
  echo "FAIL: a filter that matches no case: exit $rc (2 expected), output: $out"
  fail=1
fi

# The lock a running soak of probe_a holds.
out=$( (flock 9 && soak --gtest 'Probe.*') 9>"$probe/test-results/probe_a.xml.soak-lock")
rc=$?
if [ "$rc" != 2 ] || ! printf '%s\n' "$out" | grep -q "another soak runs probe_a"; then
  echo "FAIL: a second soak of probe_a: exit $rc (2 expected), output: $out"
  fail=1
fi

# A failed run: two programs crashed in a case each, one failed a case.
out=$("$repo/scripts/soak" --flavour "$flavour" --load 0 --runs 1 --jobs 4 --logs "$probe/logs" 'probe_(crash[12]|failed|pad[0-9])' 2>&1)
rc=$?
summary=$(printf '%s\n' "$out" | sed -n '/^=* soak summary/,$p')
for line in "1  probe_crash1" "1  probe_crash2" "1  probe_failed" "1  Probe.CrashesA (crashed or killed)" \
  "1  Probe.CrashesB (crashed or killed)" "1  Probe.Fails"; do
  printf '%s\n' "$summary" | grep -qx " *$line" || missing="${missing:-}
  $line"
done
if [ "$rc" != 1 ] || [ -n "${missing:-}" ] || ! printf '%s\n' "$out" | grep -qx "probe.cpp:1: Failure" ||
  printf '%s\n' "$summary" | grep -q "probe_pad\|Probe.Before\|Probe.One\|Probe.After"; then
  echo "FAIL: a run in which two programs crashed and one failed: exit $rc (1 expected); missing from the summary:${missing:-}"
  printf '%s\n' "$out"
  fail=1
fi

# A run stopped at its limit while both stand-ins hang (the limit grows
# until they both got there in time on a loaded machine).
for limit in 3 10 30; do
  rm -f "$probe/hang.started" "$probe/sleep.started"
  out=$("$repo/scripts/soak" --flavour "$flavour" --load 0 --runs 1 --jobs 3 --timeout "$limit" --logs "$probe/logs" 'probe_(a|hang|sleep)' 2>&1)
  rc=$?
  [ -e "$probe/hang.started" ] && [ -e "$probe/sleep.started" ] && break
done
summary=$(printf '%s\n' "$out" | sed -n '/^=* soak summary/,$p')
if [ "$rc" != 1 ] ||
  ! printf '%s\n' "$out" | grep -q "^soak: run 1 stopped probe_hang in Probe.Hangs " ||
  ! printf '%s\n' "$out" | grep -q "^soak: run 1 stopped probe_sleep (" ||
  ! printf '%s\n' "$summary" | grep -qx " *1  probe_hang(stopped-at-${limit}s)" ||
  ! printf '%s\n' "$summary" | grep -qx " *1  probe_sleep(stopped-at-${limit}s)" ||
  ! printf '%s\n' "$summary" | grep -qx " *1  Probe.Hangs (stopped at ${limit}s)" ||
  printf '%s\n' "$summary" | grep -q "probe_a\|Probe.Passes"; then
  echo "FAIL: a run stopped at ${limit}s in probe_hang's Probe.Hangs and in probe_sleep: exit $rc (1 expected), output: $out"
  fail=1
fi

[ "$fail" = 0 ] && echo "check_soak: soak counts, stops and refuses as it says"
exit "$fail"
