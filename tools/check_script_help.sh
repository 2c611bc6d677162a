#!/bin/sh
# check_script_help.sh: every script a user runs answers --help with its usage
# (exit 0, on standard output) and a missing or unknown argument with a clear
# error (exit 2, on standard error, naming the script), and neither creates
# anything in the checkout.
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
fail=0
before=$(git status --porcelain --untracked-files=all 2>/dev/null | sort)

# check SCRIPT BAD-ARGUMENTS...: --help, then the call with BAD-ARGUMENTS
# (nothing when the script needs an argument).
check() {
  script=$1
  shift
  name=$(basename "$script")
  out=$("$script" --help 2>/dev/null)
  rc=$?
  if [ "$rc" != 0 ] || ! printf '%s\n' "$out" | grep -qi "usage\|$name"; then
    echo "FAIL: $script --help: exit $rc, output: $out"
    fail=1
  fi
  err=$("$script" "$@" 2>&1 >/dev/null)
  rc=$?
  if [ "$rc" != 2 ] || ! printf '%s\n' "$err" | grep -q "$name"; then
    echo "FAIL: $script $*: exit $rc (2 expected), error: $err"
    fail=1
  fi
  if printf '%s\n' "$err" | grep -q "unbound variable"; then
    echo "FAIL: $script $*: a shell error instead of a message: $err"
    fail=1
  fi
}
# refused SCRIPT ARGUMENTS...: the call stops at once with the script's own
# usage line (exit 2), not with what a shell or a command it runs says.
refused() {
  script=$1
  shift
  name=$(basename "$script")
  err=$("$script" "$@" 2>&1 >/dev/null)
  rc=$?
  if [ "$rc" != 2 ] || ! printf '%s\n' "$err" | grep -q "^$name: .*usage: "; then
    echo "FAIL: $script $*: exit $rc (2 expected), no usage line of $name: $err"
    fail=1
  fi
}

check scripts/build
check scripts/build nonsense
check scripts/build x64 nonsense
check scripts/setup
check scripts/setup nonsense
check scripts/install-deps nonsense
check scripts/demo nonsense
check scripts/emulated-host
check scripts/emulated-host --nonsense
check scripts/compile-commands --nonsense
check scripts/soak
check scripts/soak --nonsense
check fuzz/run
check fuzz/run x64 nonsense
check platform/testroot/run-in-testroot
check bench/run-checked
check bench/run-checked build/no-such-flavour
# An option or a program these two do not know is refused before a root is made.
refused platform/testroot/run-in-testroot --nonsense
refused platform/testroot/run-in-testroot no-such-program
refused scripts/emulated-host no-such-program
refused scripts/emulated-host --iscsi-target iqn.2026-01.example:x,1000 true

# build/ is ignored by git: a script that took an argument for a flavour
# would leave a folder there.
for junk in build/--help build/nonsense build/x64-nonsense build/-h; do
  if [ -e "$junk" ]; then
    echo "FAIL: $junk was made"
    rm -rf "$junk"
    fail=1
  fi
done
after=$(git status --porcelain --untracked-files=all 2>/dev/null | sort)
if [ "$before" != "$after" ]; then
  echo "FAIL: the calls changed the checkout:"
  printf '%s\n' "$after"
  fail=1
fi
[ "$fail" = 0 ] && echo "script help: every check passed"
exit "$fail"
