#!/usr/bin/env python3
"""Runs format_bench several times and prints the fastest ns/op of each case and its ratio to
snprintf. On a shared machine the fastest of many runs is the steadiest figure."""
import json
import subprocess
import sys

binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/format_bench"
out = subprocess.run([binary, "--benchmark_repetitions=20", "--benchmark_min_time=0.1",
                      "--benchmark_enable_random_interleaving=true",
                      "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
best = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    name = b["run_name"]
    best[name] = min(best.get(name, float("inf")), b["cpu_time"])
for name, ns in best.items():
    group = name.split("_")[0]
    base = best.get(group + "_snprintf")
    print(f"{name:36} {ns:8.1f} ns/op   x{ns / base:4.2f} of snprintf")
