#!/usr/bin/env python3
"""The root helper's own work for one big library: the move of a 50 000-file folder into the
system folders, with its whole-tree checks, the change of owner and the record. Runs the system
build's helper as root against a client of another uid, in the attack suite's private mount
namespace (needs root), and reports the helper process's CPU time (user + system), wall time and
peak memory per run.

    tests/fixtures/in_private_mounts -- bench/helper_move_bench.py --helper PATH [--files 50000] [--runs 3]

With --gib N it moves a library of N GiB (64 MiB files) instead, into --to: the library folder
(a rename on one file system) or a plug-in folder (every file written anew by the helper); the
throwaway root grows to hold it and its copy.
"""
import argparse
import json
import resource  # noqa: F401  (wait4 needs it, and it cannot be found after chroot)
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "helper_attacks"))
import test_helper_attacks as suite  # noqa: E402


def make_library(base, files):
    def run():
        for folder in range((files + 99) // 100):
            d = f"{base}/lib/Library/f{folder:04d}"
            os.makedirs(d)
            for i in range(min(100, files - folder * 100)):
                with open(f"{d}/file{i:03d}.dat", "w") as f:
                    f.write("x")
        return True
    suite.as_user(suite.ANN, run)


def make_big_library(base, gib):
    def run():
        d = f"{base}/lib/Library"
        os.makedirs(d)
        block = b"\x5a" * (1 << 20)
        for i in range(gib * 16):
            with open(f"{d}/part{i:04d}.dat", "wb") as f:
                for _ in range(64):
                    f.write(block)
        return True
    suite.as_user(suite.ANN, run)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--files", type=int, default=50000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default="/tmp/helper-move-bench")
    parser.add_argument("--gib", type=int, default=0)
    parser.add_argument("--to", default="/Library/Libs")
    args = parser.parse_args()
    suite.ARGS = argparse.Namespace(helper=os.path.abspath(args.helper), work=args.work)
    os.makedirs(args.work, exist_ok=True)
    suite.build_root(args.work)
    if args.gib:
        suite.sh("mount", "-o", f"remount,size={2 * args.gib + 1}g", "/")
    times, walls, peaks = [], [], []
    for run in range(args.runs):
        base = f"{suite.HOME}/run{run}"
        if args.gib:
            make_big_library(base, args.gib)
        else:
            make_library(base, args.files)
        shutil.rmtree("/Library", ignore_errors=True)
        os.makedirs("/Library")
        os.makedirs(os.path.dirname(suite.SOCKET), 0o755, exist_ok=True)
        h = suite.Helper()
        start = time.monotonic()
        answers = suite.session({"set home": suite.HOME}, {"create directory": args.to},
                                suite.move(base + "/lib", args.to))
        walls.append(time.monotonic() - start)
        _, _, usage = os.wait4(h.proc.pid, 0)
        if answers[2] != "success":
            sys.exit(f"the move failed: {answers}")
        times.append(usage.ru_utime + usage.ru_stime)
        peaks.append(usage.ru_maxrss)
        print("user", usage.ru_utime, "system", usage.ru_stime, file=sys.stderr)
        shutil.rmtree(base)
    what = {"gib": args.gib, "to": args.to} if args.gib else {"files": args.files}
    print(json.dumps(dict(what, cpu_seconds=[round(t, 3) for t in times], wall_seconds=[round(t, 3) for t in walls],
                          peak_kib=peaks)))


if __name__ == "__main__":
    main()
