#!/usr/bin/env bash
# Runs bench/json_bench several times and prints the best throughput of each benchmark and the
# ratio of LS::JSON::Parse to RapidJSON on each document. The best of many short runs is the
# figure least disturbed by other work on a shared machine.
# Usage: bench/json_compare.sh <build folder with -DNIMBRA_BENCH=ON> [rounds]
set -euo pipefail
bench="${1:?build folder}/bench/json_bench"
rounds="${2:-5}"
for _ in $(seq "$rounds"); do
  "$bench" --benchmark_min_time=0.2 --benchmark_repetitions=3 --benchmark_format=csv 2>/dev/null
done | python3 -c '
import csv, sys, collections
best = collections.defaultdict(float)
for row in csv.reader(sys.stdin):
    if len(row) > 5 and row[0].startswith("BM_") and not row[0].endswith(("_mean", "_median", "_stddev", "_cv")):
        best[row[0]] = max(best[row[0]], float(row[5]) / 1e6)
for name, mbs in best.items():
    print(f"{name:50s} {mbs:8.1f} MB/s")
for doc, peer in (("Components", "RapidJson"), ("ComponentRecords", "RapidJson"), ("Numbers", "RapidJson"), ("Numbers", "RapidJsonFullPrecision"),
                  ("FullPrecisionDoubles", "RapidJsonFullPrecision")):
    ours, theirs = best.get(f"BM_{doc}_LS"), best.get(f"BM_{doc}_{peer}")
    if ours and theirs:
        print(f"ratio {doc} LS / {peer}: {ours / theirs:.2f}")
'
