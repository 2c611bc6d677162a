#!/bin/sh
# check_tree_reference.sh PROGRAM DOC
# Fails when DOC (docs/tree-reference.md) is not what PROGRAM (tree_reference)
# writes from the schema tables now, and shows the difference.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: check_tree_reference.sh PROGRAM DOC" >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$here/../../platform/testroot/run-in-testroot" "$1" >"$out"
if ! diff -u "$2" "$out"; then
  echo "FAIL: $2 is stale: write it again with  cmake --build build/i386 --target tree-reference" >&2
  exit 1
fi
echo "tree reference: up to date"
