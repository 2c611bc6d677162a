#!/usr/bin/env python3
"""Guest instructions per operation of a 32-bit benchmark, counted by QEMU.

  bench/guest/count_guest_instructions.py <benchmark binary> <benchmark name>... [--passes A,B] [--profile N]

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
per operation (exclusive of their callees; shared libraries' code counts as
"(shared)").
"""
import os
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


def count(qemu, plugin, binary, name, passes, workdir, profile):
    total = os.path.join(workdir, "total")
    if os.path.exists(total):
        os.remove(total)
    env = dict(os.environ, TAMSIL_BENCH_PASSES=str(passes), TAMSIL_TESTROOT_BIND=workdir)
    cmd = [RUNNER, qemu, "-plugin", plugin + ",out=" + total + (",symbols=on" if profile else ""), binary,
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
        symbols[sym] = int(n)
    return int(lines[0]), symbols


def main():
    args = sys.argv[1:]
    passes = (1, 6)
    profile = 0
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
    with tempfile.TemporaryDirectory() as workdir:
        plugin = build_plugin(workdir)
        for name in args[1:]:
            a, sa = count(qemu, plugin, binary, name, passes[0], workdir, profile)
            b, sb = count(qemu, plugin, binary, name, passes[1], workdir, profile)
            per = (b - a) / (passes[1] - passes[0])
            print(f"{name:36} instructions per operation {per:14.1f}")
            diffs = sorted(((sb.get(k, 0) - sa.get(k, 0)) / (passes[1] - passes[0]), k) for k in sb)
            for d, k in reversed(diffs[-profile:] if profile else []):
                print(f"    {d:12.1f}  {k}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
