#!/bin/bash
# outlives_nothing.sh RUN-IN-TESTROOT
# No process started in the test root outlives it: not when the command ends
# and leaves a child behind, not when the root is stopped by a limit (ctest's
# SIGKILL of the test, or a TERM to the test's process group as timeout(1)
# sends it). The child left behind ignores TERM, as a 32-bit child the
# emulator's fork left hanging does. It holds a pipe open: the pipe's reader
# sees its end only when every process holding it is gone.
set -eu
runner=$1
work=$(mktemp -d /tmp/tamsil-outlives.XXXXXX)
trap 'rm -rf "$work"' EXIT
export TAMSIL_TESTROOT_BIND=$work
failed=0

# In the root: a child that ignores TERM and holds fd 3 (as every process of
# the root does), a mark that it started; then, unless the case is "end",
# the command waits for it.
inner='(trap "" TERM; exec sleep 600) & echo started >"$1/started"; [ "$2" = end ] || wait'

# Kills whatever still holds the fifo (only a failed case leaves one).
kill_holders() {
  for p in /proc/[0-9]*; do
    if ls -l "$p/fd" 2>/dev/null | grep -q -- "$1"; then kill -KILL "${p#/proc/}" 2>/dev/null || true; fi
  done
}

check() {
  local what=$1 how=$2 fifo="$work/fifo-$2"
  rm -f "$work/started"
  mkfifo "$fifo"
  # fd 3: a write end that only the root's processes keep; fd 4: the read
  # end here, which sees the end of the fifo when every writer is gone.
  exec 3<>"$fifo" 4<"$fifo"
  setsid "$runner" /bin/sh -c "$inner" sh "$work" "$how" 4<&- &
  local root=$!
  exec 3>&-
  # Bounded: until the root's child has started.
  for _ in $(seq 600); do [ -s "$work/started" ] && break; sleep 0.1; done
  if [ ! -s "$work/started" ]; then
    echo "FAIL: $what: the root's child did not start" >&2
    failed=1
  else
    case $how in
      kill) kill -KILL "$root" ;;
      term) kill -TERM -- "-$root" ;;
    esac
    # read -t ends at the end of the fifo (status 1, nothing read) or after
    # its bound (status > 128); nothing is ever written.
    local rc=0
    IFS= read -r -t 60 -u 4 _ || rc=$?
    if [ "$rc" -eq 1 ]; then
      echo "ok: $what: nothing of the root is left"
    else
      echo "FAIL: $what: a process of the root outlived it" >&2
      failed=1
    fi
  fi
  exec 4<&-
  kill_holders "$fifo"
  wait "$root" 2>/dev/null || true
}

check "the command ended, its child left behind" end
check "the root killed (SIGKILL), as ctest stops a test" kill
check "TERM to the root's process group, as timeout(1) stops a run" term
exit $failed
