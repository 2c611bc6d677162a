#!/usr/bin/env python3
"""Guest instructions per operation of a 32-bit benchmark, counted by QEMU.

  bench/guest/count_guest_instructions.py <benchmark binary> <benchmark name>... [--passes A,B] [--profile N]
                                          [--split] [--per-arg]

callgrind cannot run the i386 library here (the machine runs i386 programs
through qemu-i386, and valgrind's i386 tool with them), so QEMU counts what
the guest executes (insn_count_plugin.c, built on the fly with the host's C
compiler; needs the dynamic qemu-i386 of the qemu-user package: the static
one takes no plugins).

Each benchmark named (exactly, e.g. NicRoutedRead/8) runs twice for a single
iteration (--benchmark_min_time=0) inside the test root, with
TAMSIL_BENCH_PASSES set to A and then to B: the benchmark repeats its
operation that many times per iteration. Everything else the two runs do
(process start, the emulated host, ORSA_init before the loop) is the same,
so the difference divided by B - A is the cost of one operation, exactly and
on any load. Benchmarks that do not read TAMSIL_BENCH_PASSES print 0.
--profile N adds the N functions of the program with the most instructions
per operation (exclusive of their callees); shared libraries' code is named
from the library's own symbol table (nm; its build-id debug file under
/usr/lib/debug when installed, e.g. libc6-dbg:i386; else the dynamic one when
the library is stripped, where a library-internal function takes the name of
the exported one before it) as "function [library]".
--split divides each operation's instructions between the library (code of
the objects under <build>/library), the emulated firmware (the objects under
<build>/platform: the adapter's firmware, the emulated host and its command
channel; and libiscsi, which does the firmware's protocol work) and libc and
the rest (libstdc++, the benchmark itself, code the library and the emulated
adapter share, e.g. a template both instantiate), and ends with a table, one
column per benchmark named. --per-arg divides that table by each benchmark's
first argument (the LUNs of TreeLoginAndLuns/16, the targets of
IscsiStartup/64/1). With --split each operation is also divided "with the
shared code each calls": libc, libstdc++ and the program's shared
templates counted for the part (library or firmware) whose function ran
last before them (see insn_count_plugin.c); with --profile N, also the N
library and firmware functions costliest with the shared code they call.
"""
import bisect
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RUNNER = os.path.join(ROOT, "platform", "testroot", "run-in-testroot")


def build_plugin(workdir):
    cc = os.environ.get("CC", "cc")
    out = os.path.join(workdir, "insn_count_plugin.so")
    subprocess.run([cc, "-shared", "-fPIC", "-O2", "-o", out, os.path.join(HERE, "insn_count_plugin.c")],
                   check=True)
    return out


class LibrarySymbols:
    """Names file offsets of a shared library: offset -> address through
    its loaded segments, then the function at or before that address."""

    def __init__(self, path):
        self.segments = []
        out = subprocess.run(["readelf", "-lW", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout
        for line in out.splitlines():
            f = line.split()
            if len(f) >= 6 and f[0] == "LOAD":
                self.segments.append((int(f[1], 16), int(f[2], 16), int(f[4], 16)))
        self.addrs, self.names = [], []
        # A separate debug file (e.g. Debian's libc6-dbg) names the internal
        # functions too.
        out = subprocess.run(["readelf", "-nW", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout
        m = re.search(r"Build ID: ([0-9a-f]{2})([0-9a-f]+)", out)
        debug = "/usr/lib/debug/.build-id/%s/%s.debug" % (m.group(1), m.group(2)) if m else ""
        tables = [(debug, ["-n", "--defined-only"])] if os.path.exists(debug) else []
        tables += [(path, ["-n", "--defined-only"]), (path, ["-D", "-n", "--defined-only"])]
        for table, flags in tables:
            out = subprocess.run(["nm", "-C"] + flags + [table], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True).stdout
            pairs = []
            for line in out.splitlines():
                m = re.match(r"([0-9a-f]+) [tTwWiI] (.+)", line)
                # Local labels (.L123 of a debug file) name no function.
                if m and not m.group(2).startswith(".L"):
                    pairs.append((int(m.group(1), 16), m.group(2)))
            if pairs:
                pairs.sort()
                self.addrs = [a for a, _ in pairs]
                self.names = [n for _, n in pairs]
                break
        self.short = os.path.basename(path)

    def name(self, offset):
        addr = offset
        for off, vaddr, size in self.segments:
            if off <= offset < off + size:
                addr = offset - off + vaddr
                break
        i = bisect.bisect_right(self.addrs, addr) - 1
        return (self.names[i] if i >= 0 else "?") + " [" + self.short + "]"


LIBRARIES = {}

SPLIT = ("library", "firmware", "libc+rest")


class Split:
    """Which part of the program a function belongs to: by the objects of
    the build tree that define it (program functions, named as QEMU names
    them, i.e. mangled), or by the shared library that holds it."""

    def __init__(self, binary):
        build = os.path.dirname(binary)
        while build != "/" and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            build = os.path.dirname(build)
        if build == "/":
            raise SystemExit("--split: %s lies in no build tree" % binary)
        self.owner = {}
        for part, folder in (("library", "library"), ("firmware", "platform")):
            objects = []
            for dirpath, _, files in os.walk(os.path.join(build, folder)):
                objects += [os.path.join(dirpath, f) for f in files if f.endswith(".o")]
            out = subprocess.run(["nm", "--defined-only"] + objects, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True).stdout if objects else ""
            for line in out.splitlines():
                m = re.match(r"[0-9a-f]+ [tTwWiI] (.+)", line)
                if m:
                    # Defined on both sides (a shared template): the rest.
                    had = self.owner.get(m.group(1))
                    self.owner[m.group(1)] = part if had in (None, part) else "libc+rest"

    def write(self, path):
        """The program's library and firmware functions, for the plugin's
        count by caller."""
        with open(path, "w") as f:
            for name, part in self.owner.items():
                if part != "libc+rest":
                    f.write("%d %s\n" % (SPLIT.index(part), name))
        return path

    def part(self, name):
        if name.endswith("]") and " [" in name:
            return "firmware" if name.rsplit(" [", 1)[1].startswith("libiscsi") else "libc+rest"
        return self.owner.get(name, "libc+rest")


def name_blocks(symbols):
    """Folds the "@library+0xoffset" blocks into named functions."""
    named = {}
    for key, n in symbols.items():
        if key.startswith("@") and "+0x" in key:
            path, offset = key[1:].rsplit("+0x", 1)
            if path not in LIBRARIES:
                LIBRARIES[path] = LibrarySymbols(path)
            key = LIBRARIES[path].name(int(offset, 16))
        named[key] = named.get(key, 0) + n
    return named


def count(qemu, plugin, binary, name, passes, workdir, profile, parts_file=None):
    """The total, the instructions by function and, with a parts file
    (Split.write), by caller part ({"%caller:0": n, ...} in the second)."""
    total = os.path.join(workdir, "total")
    if os.path.exists(total):
        os.remove(total)
    env = dict(os.environ, TAMSIL_BENCH_PASSES=str(passes), TAMSIL_TESTROOT_BIND=workdir)
    options = ",out=" + total + (",symbols=on" if profile or parts_file else "")
    options += ",parts=" + parts_file if parts_file else ""
    cmd = [RUNNER, qemu, "-plugin", plugin + options, binary,
           "--benchmark_filter=^" + name + "$", "--benchmark_min_time=0"]
    run = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0 or "error_message" in run.stdout or not os.path.exists(total):
        sys.stderr.write(run.stdout)
        raise SystemExit(f"{name}: the run with {passes} passes failed")
    with open(total, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    symbols = {}
    for line in lines[1:]:
        n, sym = line.split(" ", 1)
        symbols[sym] = symbols.get(sym, 0) + int(n)
    return int(lines[0]), name_blocks(symbols)


def first_arg(name):
    m = re.search(r"/(\d+)", name)
    return int(m.group(1)) if m else 1


def main():
    args = sys.argv[1:]
    passes = (1, 6)
    profile = 0
    split = "--split" in args
    per_arg = "--per-arg" in args
    args = [a for a in args if a not in ("--split", "--per-arg")]
    if "--profile" in args:
        i = args.index("--profile")
        profile = int(args[i + 1])
        del args[i:i + 2]
    if "--passes" in args:
        i = args.index("--passes")
        passes = tuple(int(x) for x in args[i + 1].split(","))
        del args[i:i + 2]
    if len(args) < 2 or len(passes) != 2 or passes[1] <= passes[0]:
        print(__doc__, file=sys.stderr)
        return 2
    qemu = shutil.which("qemu-i386")
    if qemu is None:
        print("count_guest_instructions: needs qemu-i386 (apt-get install qemu-user)", file=sys.stderr)
        return 2
    binary = os.path.abspath(args[0])
    parts = Split(binary) if split else None
    table = []
    with tempfile.TemporaryDirectory() as workdir:
        plugin = build_plugin(workdir)
        parts_file = parts.write(os.path.join(workdir, "parts")) if parts else None
        for name in args[1:]:
            a, sa = count(qemu, plugin, binary, name, passes[0], workdir, profile or split, parts_file)
            b, sb = count(qemu, plugin, binary, name, passes[1], workdir, profile or split, parts_file)
            per = (b - a) / (passes[1] - passes[0])
            print(f"{name:36} instructions per operation {per:14.1f}")
            callers = {k: (sb.pop(k, 0) - sa.pop(k, 0)) / (passes[1] - passes[0]) for k in list(sb) if k.startswith("%")}
            diffs = sorted(((sb.get(k, 0) - sa.get(k, 0)) / (passes[1] - passes[0]), k) for k in set(sa) | set(sb))
            for d, k in reversed(diffs[-profile:] if profile else []):
                print(f"    {d:12.1f}  {k}")
            if parts is not None:
                by = dict.fromkeys(SPLIT, 0.0)
                for d, k in diffs:
                    by[parts.part(k)] += d
                # What QEMU could not place (the plugin's tables full) counts
                # in the total only: the rest.
                by["libc+rest"] += per - sum(by.values())
                print("    " + "  ".join(f"{p} {by[p]:.1f} ({100 * by[p] / per if per else 0:.1f}%)" for p in SPLIT))
                with_callees = [callers.get("%%caller:%d" % i, 0.0) for i in range(3)]
                print("    with the shared code each calls: " +
                      "  ".join(f"{p} {c:.1f} ({100 * c / per if per else 0:.1f}%)"
                                for p, c in zip(("library", "firmware", "neither"), with_callees)))
                by["library with callees"], by["firmware with callees"] = with_callees[:2]
                withs = sorted((v, k[len("%with:"):]) for k, v in callers.items() if k.startswith("%with:"))
                if profile:
                    print("    the library's and the firmware's functions with the shared code they call:")
                for d, k in reversed(withs[-profile:] if profile else []):
                    print(f"    {d:12.1f}  {k} [{parts.part(k)}]")
                table.append((name, per, by))
    if table:
        div = [first_arg(n) if per_arg else 1 for n, _, _ in table]
        print()
        print("instructions per operation" + (" per first argument" if per_arg else ""))
        print(f"{'':22}" + "".join(f"{n:>28}" for n, _, _ in table))
        for row in ("total",) + SPLIT + ("library with callees", "firmware with callees"):
            cells = [(per if row == "total" else by[row]) / d for (_, per, by), d in zip(table, div)]
            print(f"{row:22}" + "".join(f"{c:28.1f}" for c in cells))
        for row in ("firmware", "firmware with callees"):
            print(f"{row + ' %':22}" + "".join(f"{100 * by[row] / per if per else 0:28.1f}" for _, per, by in table))
    return 0


if __name__ == "__main__":
    sys.exit(main())
