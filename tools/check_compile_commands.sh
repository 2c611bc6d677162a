#!/bin/sh
# check_compile_commands.sh OUTPUT: the compile_commands.json merged from the
# configured flavours (scripts/compile-commands, written to OUTPUT here) has
# an entry for every C and C++ source of the tree. Exit 77 (skipped) while
# build/x64 or build/i386 is not configured.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: check_compile_commands.sh OUTPUT" >&2; exit 2; }
for f in x64 i386; do
  if [ ! -f "$repo/build/$f/compile_commands.json" ]; then
    echo "skipped: build/$f is not configured (scripts/build $f)"
    exit 77
  fi
done
exec "$repo/scripts/compile-commands" --check --output "$1"
