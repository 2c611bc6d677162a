#!/usr/bin/env python3
"""The iSCSI figures of the 32-bit library, in guest instructions.

  bench/guest/iscsi_figures.py [build directory] [--luns] [--startup]

Counts with count_guest_instructions.py (QEMU's qemu-i386 and its plugin),
split between the library, the emulated firmware (libiscsi included) and
libc and the rest (and the library and the firmware each with the shared
code it calls: count_guest_instructions.py --split), and prints two tables
(both without --luns/--startup):

  --luns     bench_library_iscsi: a tree login, every LUN's inquiry and size
             and the logout, per LUN at 1, 16 and 64 LUNs, beside libiscsi
             alone doing the same protocol work against the same target;
  --startup  bench_library_startup IscsiStartup: ORSA_init + ORSA_exit with
             16, 64 and 256 targets on one adapter, per target.

The build directory defaults to build/i386. A few minutes: the 256-target
start-up alone executes about a billion instructions per operation.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import count_guest_instructions as cgi  # noqa: E402

PASSES = (1, 3)
# The split, then the library's and the firmware's instructions with the
# shared code (libc, libstdc++, common templates) each of them calls.
ROWS = cgi.SPLIT + ("library with callees", "firmware with callees")


def measure(qemu, plugin, workdir, binary, name, parts):
    """Instructions of one operation: total and by part (and by part with
    the shared code each calls)."""
    parts_file = parts.write(os.path.join(workdir, "parts"))
    a, sa = cgi.count(qemu, plugin, binary, name, PASSES[0], workdir, True, parts_file)
    b, sb = cgi.count(qemu, plugin, binary, name, PASSES[1], workdir, True, parts_file)
    n = PASSES[1] - PASSES[0]
    total = (b - a) / n
    by = dict.fromkeys(cgi.SPLIT, 0.0)
    callers = {k: (sb.pop(k, 0) - sa.pop(k, 0)) / n for k in list(sb) if k.startswith("%")}
    for k in set(sa) | set(sb):
        by[parts.part(k)] += (sb.get(k, 0) - sa.get(k, 0)) / n
    by["libc+rest"] += total - sum(by.values())
    by["library with callees"] = callers.get("%caller:0", 0.0)
    by["firmware with callees"] = callers.get("%caller:1", 0.0)
    return total, by


def table(title, columns, rows):
    print(title)
    print(f"{'':34}" + "".join(f"{c:>14}" for c in columns))
    for label, cells in rows:
        print(f"{label:34}" + "".join(c if isinstance(c, str) else f"{c:14.1f}" for c in cells))
    print()


def main():
    args = sys.argv[1:]
    want_luns = "--luns" in args or "--startup" not in args
    want_startup = "--startup" in args or "--luns" not in args
    args = [a for a in args if a not in ("--luns", "--startup")]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.path.abspath(args[0]) if args else os.path.join(root, "build", "i386")
    qemu = shutil.which("qemu-i386")
    if qemu is None:
        print("iscsi_figures: needs qemu-i386 (apt-get install qemu-user)", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as workdir:
        plugin = cgi.build_plugin(workdir)
        if want_luns:
            binary = os.path.join(build, "bench", "library_iscsi", "bench_library_iscsi")
            parts = cgi.Split(binary)
            luns = (1, 16, 64)
            tree = [measure(qemu, plugin, workdir, binary, f"TreeLoginAndLuns/{n}", parts) for n in luns]
            alone = [measure(qemu, plugin, workdir, binary, f"LibiscsiAlone/{n}", parts)[0] for n in luns]
            rows = [("tree road, total", [t / n for (t, _), n in zip(tree, luns)])]
            rows += [(f"  {p}", [by[p] / n for (_, by), n in zip(tree, luns)]) for p in ROWS]
            rows.append(("libiscsi alone", [a / n for a, n in zip(alone, luns)]))
            rows.append(("tree road / libiscsi alone", [f"{t / a:14.2f}" for (t, _), a in zip(tree, alone)]))
            table("login + LUN reads + logout: instructions per LUN", [f"{n} LUNs" for n in luns], rows)
        if want_startup:
            binary = os.path.join(build, "bench", "library_startup", "bench_library_startup")
            parts = cgi.Split(binary)
            targets = (16, 64, 256)
            runs = [measure(qemu, plugin, workdir, binary, f"IscsiStartup/{n}/1", parts) for n in targets]
            rows = [("start-up, total", [t / n for (t, _), n in zip(runs, targets)])]
            rows += [(f"  {p}", [by[p] / n for (_, by), n in zip(runs, targets)]) for p in ROWS]
            rows.append(("firmware share %", [100 * by["firmware"] / t for t, by in runs]))
            rows.append(("  with callees %", [100 * by["firmware with callees"] / t for t, by in runs]))
            lib16 = runs[0][1]["library"] / targets[0]
            rows.append(("library per target / at 16", [f"{by['library'] / n / lib16:14.2f}" for (_, by), n in zip(runs, targets)]))
            table("iSCSI start-up (ORSA_init + ORSA_exit, one adapter): instructions per target",
                  [f"{n} targets" for n in targets], rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
