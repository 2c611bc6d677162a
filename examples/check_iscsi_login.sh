#!/bin/sh
# check_iscsi_login.sh BUILD
#
# Builds examples/iscsi_login.c as a client would (drelmo.h and -ldrelmo)
# against the 32-bit build BUILD and runs it over the emulated host beside a
# real target (scripts/emulated-host --iscsi-target), checking what it prints:
#   1. a target with two LUNs: the port gets its address through the tree,
#      the login opens a session from that address, both disks are read, the
#      logout and the delete succeed;
#   2. a target that demands CHAP: the first login is refused, the account
#      given through ConfigureCHAP lets the next one in;
#   3. the target of a run is gone with it: a later run without one opens
#      no session and says so (exit 1);
#   4. LUNs of 2 GiB and more: the capacity the client reads is the size
#      given, up to one that needs READ CAPACITY(16);
#   5. a failed login's reason in the library's log, kept by --keep-log:
#      a target name the portal does not serve and a portal where nothing
#      answers both fail with 237, and the log tells them apart.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
[ $# -eq 1 ] || { echo "usage: check_iscsi_login.sh BUILD" >&2; exit 2; }
build=$(cd "$1" && pwd)
work="$build/examples/check-iscsi"
rm -rf "$work"
mkdir -p "$work/state"

extra=""
if readelf -d "$build/library/libdrelmo.so" | grep -q 'NEEDED.*libasan'; then extra="-fsanitize=address,undefined"; fi
${CC:-cc} -m32 -std=c99 -pedantic-errors -Wall -Wextra -Werror $extra -I "$repo/library/include" \
  "$here/iscsi_login.c" -L "$build/library" -ldrelmo -o "$work/iscsi_login"

run() { "$repo/scripts/emulated-host" --build "$build" --state "$work/state" --fresh "$@"; }
fail=0
# expect FILE LINE...: each line is in FILE as it stands.
expect() {
  f=$1
  shift
  for line in "$@"; do
    grep -qxF -- "$line" "$f" || { echo "FAIL: no line \"$line\" in:"; cat "$f"; fail=1; return 0; }
  done
}

disk=iqn.2026-01.example:disk1
run --iscsi-target "$disk,16M,32M" "$work/iscsi_login" "$disk" >"$work/out1" 2>&1 ||
  { echo "FAIL: the login run exited non-zero"; cat "$work/out1"; fail=1; }
expect "$work/out1" \
  "iSCSI target $disk at 192.0.2.1:3260, LUN 1 16M, LUN 2 32M" \
  "Kalderstone0/iSCSIPhysicalHBA0: ConfigureIPAddress 192.0.2.20 255.255.255.0 -> 0" \
  "AddTarget $disk 192.0.2.1 -> 0" \
  "Logout -> 0" \
  "DeleteTarget 0 -> 0"
grep -q "^Session0: Open, .*Connection0 192.0.2.20 -> 192.0.2.1:3260, authentication None$" "$work/out1" ||
  { echo "FAIL: no session from the port's address"; fail=1; }
expect "$work/out1" \
  "LUN0: LUN 0000000000000000, IET Controller, no capacity: the target's controller, not a disk" \
  "LUN1: LUN 0000000000000100, IET VIRTUAL-DISK, 16.00 MB in blocks of 512 bytes" \
  "LUN2: LUN 0000000000000200, IET VIRTUAL-DISK, 32.00 MB in blocks of 512 bytes"

chap=iqn.2026-01.example:chap
run --iscsi-target "$chap,8M" --iscsi-chap example-user:example-secret \
  "$work/iscsi_login" --chap example-user example-secret "$chap" >"$work/out2" 2>&1 ||
  { echo "FAIL: the CHAP run exited non-zero"; cat "$work/out2"; fail=1; }
expect "$work/out2" \
  "Target0: no session after AddTarget (the adapter's login failed)" \
  "ConfigureCHAP One-Way CHAP example-user -> 0" \
  "Login -> 0" \
  "Logout -> 0"
expect "$work/out2" "LUN1: LUN 0000000000000100, IET VIRTUAL-DISK, 8.00 MB in blocks of 512 bytes"
grep -q "^Session0: Open, .*authentication One-Way CHAP$" "$work/out2" || { echo "FAIL: no CHAP session"; fail=1; }

# No --iscsi-target: nothing answers at the portal, so no session opens.
run "$work/iscsi_login" "$disk" >"$work/out3" 2>&1 && { echo "FAIL: a session without a target"; cat "$work/out3"; fail=1; }
expect "$work/out3" "Target0: no session after AddTarget (the adapter's login failed)" "Target0: no session"

# The capacity a client reads, LUN by LUN: the size given, beyond 32 bits
# of bytes too, and beyond 32 bits of blocks (READ CAPACITY(16)).
big=iqn.2026-01.example:big
run --iscsi-target "$big,1G,2047M,2G,4G,5G,3072G" "$work/iscsi_login" "$big" >"$work/out4" 2>&1 ||
  { echo "FAIL: the run with large LUNs exited non-zero"; cat "$work/out4"; fail=1; }
lun=1
for size in "1.00 GB" "2.00 GB" "2.00 GB" "4.00 GB" "5.00 GB" "3.00 TB"; do
  expect "$work/out4" "LUN$lun: LUN 0000000000000${lun}00, IET VIRTUAL-DISK, $size in blocks of 512 bytes"
  lun=$((lun + 1))
done

# A login refused for a wrong target name, then one to a portal where nothing
# listens (a run without a target): 237 both times; the log kept in one
# folder across both runs has each one's answer from the adapter.
logs="$work/logs"
run --keep-log "$logs" --iscsi-target "$disk" \
  "$work/iscsi_login" --chap example-user example-secret iqn.2026-01.example:not-served >"$work/out5" 2>&1 &&
  { echo "FAIL: a login to a target not served succeeded"; cat "$work/out5"; fail=1; }
run --keep-log "$logs" "$work/iscsi_login" --chap example-user example-secret "$disk" >>"$work/out5" 2>&1 &&
  { echo "FAIL: a login with no target succeeded"; cat "$work/out5"; fail=1; }
[ "$(grep -c '^Login: failed (returned 1, status 237: Login command failed. Please check orsa2d.log' "$work/out5")" = 2 ] ||
  { echo "FAIL: not two logins failed with 237:"; cat "$work/out5"; fail=1; }
answers=$(sed -n 's/.*ORSA_esx_login:status of ioctl_login_target = //p' "$logs/orsa2d.log" 2>/dev/null | tr '\n' ' ')
[ "$answers" = "144 32 " ] ||
  { echo "FAIL: the kept log's login answers are \"$answers\", not 144 (no such target) then 32 (nothing answers)"; fail=1; }

[ "$fail" = 0 ] && echo "iscsi_login: every check passed"
exit "$fail"
