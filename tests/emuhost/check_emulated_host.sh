#!/bin/sh
# check_emulated_host.sh BUILD
#
# scripts/emulated-host over the 32-bit build BUILD, on what it is given
# before any client runs:
#   1. what it cannot serve is refused in its own words (its option names,
#      its usage line, exit 2) before the root or a target is made: LUN
#      sizes that are no whole 512-byte blocks, none or too many, a target
#      without a name or given twice, a missing value, a program not found;
#   2. the sizes it takes are served at their size: the LUN files the target
#      runner makes hold exactly the bytes asked for, 2 GiB and more
#      included, and are sparse (a large LUN takes no room).
# What a client reads of those LUNs: examples/check_iscsi_login.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: check_emulated_host.sh BUILD" >&2; exit 2; }
build=$(cd "$1" && pwd)
work="$build/tests/emuhost/check-emulated-host"
rm -rf "$work"
mkdir -p "$work/state"
fail=0

run() { "$repo/scripts/emulated-host" --build "$build" --state "$work/state" "$@"; }

# refused TEXT ARGUMENTS...: emulated-host ARGUMENTS stops with exit 2 and
# its own usage line, which says TEXT; nothing of the target runner's.
refused() {
  text=$1
  shift
  rc=0
  run "$@" >"$work/out" 2>"$work/err" || rc=$?
  first=$(head -n 1 "$work/err")
  if [ "$rc" != 2 ] || [ "$(wc -l <"$work/err")" != 1 ] ||
     ! printf '%s\n' "$first" | grep -q "^emulated-host: .*usage: scripts/emulated-host" ||
     ! printf '%s\n' "$first" | grep -qF -- "$text"; then
    echo "FAIL: emulated-host $*: exit $rc (2 expected), a message with \"$text\" expected:"
    cat "$work/err"
    fail=1
  fi
}

iqn=iqn.2026-01.example:sizes
refused "--iscsi-target $iqn,1000: LUN size \"1000\" is no whole number of 512-byte blocks" \
  --iscsi-target "$iqn,1000" true
refused "--iscsi-target $iqn,64M,0: LUN size \"0\": a LUN holds at least one block" \
  --iscsi-target "$iqn,64M,0" true
refused "--iscsi-target $iqn,0K: LUN size \"0K\": a LUN holds at least one block" --iscsi-target "$iqn,0K" true
refused "LUN size \"16385G\" is more than the largest LUN, 16384G" --iscsi-target "$iqn,16385G" true
refused "LUN size \"17592186044417\" is more than the largest LUN" --iscsi-target "$iqn,17592186044417" true
refused "LUN size \"99999999999999999999G\" is more than the largest LUN" \
  --iscsi-target "$iqn,99999999999999999999G" true
refused "LUN size \"1.5G\" is not bytes, or a number with K, M or G" --iscsi-target "$iqn,1.5G" true
refused "LUN size \"-512\" is not bytes" --iscsi-target "$iqn,-512" true
refused "LUN size \"4T\" is not bytes" --iscsi-target "$iqn,4T" true
refused "LUN size \"\" is not bytes" --iscsi-target "$iqn,64M," true
refused "--iscsi-target ,64M names no target" --iscsi-target ,64M true
refused "--iscsi-target $iqn is given twice" --iscsi-target "$iqn,1M" --iscsi-target "$iqn,2M" true
refused "--iscsi-target needs IQN" --iscsi-target
refused "--iscsi-chap comes after the --iscsi-target" --iscsi-chap user:secretsecret12 true
refused "--iscsi-mutual-chap nocolon: not USER:SECRET" --iscsi-target "$iqn" --iscsi-mutual-chap nocolon true
refused "--keep-log needs a folder" --keep-log
refused "no program no-such-program in PATH" no-such-program
refused "no program $work in PATH" "$work"
refused "unknown option --bogus" --bogus true

# The sizes taken, served: the files behind the LUNs, seen from inside the
# root (the runner's folder in the root's own /tmp): bytes and room taken.
sizes="512 2047M 2G 4G 5G 6G 16384G"
spec=$iqn
for s in $sizes; do spec="$spec,$s"; done
rc=0
run --iscsi-target "$spec" sh -c 'stat -c "%n %s %b %B" /tmp/iscsi-target.*/lun-1-*.img' \
  >"$work/files" 2>"$work/err" || rc=$?
[ "$rc" = 0 ] || { echo "FAIL: the run with LUNs of $sizes exited $rc:"; cat "$work/err"; fail=1; }
lun=1
for s in $sizes; do
  case "$s" in
    *G) bytes=$((${s%G} << 30)) ;;
    *M) bytes=$((${s%M} << 20)) ;;
    *) bytes=$s ;;
  esac
  # stat: name, size, blocks allocated, the block unit.
  line=$(grep "/lun-1-$lun.img " "$work/files" || true)
  set -- $line
  if [ $# != 4 ] || [ "$2" != "$bytes" ]; then
    echo "FAIL: LUN $lun ($s): a file of $bytes bytes expected, stat says: ${line:-nothing}"
    fail=1
  elif [ $(($3 * $4)) -gt $((1 << 20)) ]; then
    echo "FAIL: LUN $lun ($s): the file takes $(($3 * $4)) bytes, not sparse"
    fail=1
  fi
  lun=$((lun + 1))
done
grep -qxF "iSCSI target $iqn at 192.0.2.1:3260, LUN 1 512, LUN 2 2047M, LUN 3 2G, LUN 4 4G, LUN 5 5G, LUN 6 6G, LUN 7 16384G" \
  "$work/err" || { echo "FAIL: the runner's line for the target:"; cat "$work/err"; fail=1; }

[ "$fail" = 0 ] && echo "emulated-host: every check passed"
exit "$fail"
