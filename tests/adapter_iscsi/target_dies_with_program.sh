#!/bin/sh
# target_dies_with_program.sh PROGRAM RUNNER [RUNNER ARGS...]
# A test program killed while its iSCSI target runs leaves no tgtd behind.
# Starts PROGRAM's holding case (it starts a target, prints "tgtd pid N" and
# waits) through RUNNER (run-in-testroot, or a wrapper that runs a program
# over the emulated host), then kills the process RUNNER started with
# SIGKILL, as a caller's time limit does: with run-in-testroot that process
# is the root's unshare (the root's processes die with it), with a
# wrapper it is the wrapper, whose program must die with it. The daemon must
# then be gone (or a zombie) within a generous limit.
set -eu
program=$1
shift
limit=300
work=$(mktemp -d)
holder=
cleanup() {
  [ -n "$holder" ] && kill -KILL "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The start time (clock ticks since boot) of a live process, empty when the
# pid is free or a zombie: a pid used again later is another process.
started_at() {
  [ -r "/proc/$1/stat" ] || return 0
  # Fields after the command name ("pid (comm) state ... starttime"): state is
  # the 1st, the start time the 20th.
  sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '$1 != "Z" { print $20 }'
}

# The test root is a PID namespace of its own: the pid the program prints is
# the root's. This machine's pid of the process of that pid whose ancestors
# include $2 (empty when none).
pid_here() {
  for status in /proc/[0-9]*/status; do
    p=${status#/proc/}
    p=${p%/status}
    # NSpid: this machine's pid first, the innermost namespace's last.
    awk -v want="$1" '/^NSpid:/ { exit !($NF == want) }' "$status" 2>/dev/null || continue
    up=$p
    while [ -n "$up" ] && [ "$up" -gt 1 ]; do
      if [ "$up" = "$2" ]; then
        echo "$p"
        return 0
      fi
      up=$(awk '/^PPid:/ { print $2 }' "/proc/$up/status" 2>/dev/null)
    done
  done
}

"$@" "$program" --gtest_also_run_disabled_tests \
  --gtest_filter=IscsiTargetLifetime.DISABLED_HoldsItsTargetUntilKilled >"$work/out" 2>&1 &
holder=$!

waited=0
until grep -q '^tgtd pid [0-9]' "$work/out"; do
  if ! kill -0 "$holder" 2>/dev/null || [ "$waited" -ge $((limit * 10)) ]; then
    echo "FAIL: the holding program did not start its target:" >&2
    cat "$work/out" >&2
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
inner=$(sed -n 's/^tgtd pid \([0-9]*\).*/\1/p' "$work/out" | head -n 1)
tgtd=$(pid_here "$inner" "$holder")
born=$(started_at "$tgtd")
comm=$(cat "/proc/$tgtd/comm" 2>/dev/null || true)
if [ -z "$born" ] || [ "$comm" != tgtd ]; then
  echo "FAIL: pid $tgtd is not a running tgtd (comm '$comm')" >&2
  exit 1
fi
echo "holding program $holder ($(cat "/proc/$holder/comm")), its tgtd $tgtd: killing the program"

kill -KILL "$holder"
wait "$holder" 2>/dev/null || true
holder=

waited=0
while [ "$(started_at "$tgtd")" = "$born" ]; do
  if [ "$waited" -ge $((limit * 10)) ]; then
    echo "FAIL: tgtd $tgtd still runs ${limit} s after its test program was killed" >&2
    kill -KILL "$tgtd" 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
echo "tgtd $tgtd ended with its test program"
