#!/usr/bin/env python3
"""One tree's lines for scripts/test's summary: ctest's console output on stdin, and the log of
the same run in BUILD_DIR/Testing/Temporary/LastTest.log.

    ctest ... | test_summary.py NAME BUILD_DIR

A skip never reads as a pass: the line says how many tests skipped, and each follows with its
reason. Skips inside a Python suite that ctest runs as one test count too. When every test
skipped, the line says that nothing ran instead of giving a pass rate.
"""
import re
import sys

CTEST_SKIPPED = re.compile(r"^\s*\d+ - (.+) \((?:Skipped|Disabled)\)$")
GTEST_SKIP = re.compile(r"^\S+:\d+: Skipped$")
UNITTEST_SKIP = re.compile(r"^(test_\w+) \(.*\) \.\.\. skipped '(.*)'$")
UNITTEST_RAN = re.compile(r"^Ran (\d+) tests? in ")


def outputs(log):
    """Each test's output lines, by name, from ctest's LastTest.log."""
    found, name, lines, inside = {}, None, [], False
    for line in log.splitlines():
        m = re.match(r"^\d+/\d+ Test: (.*)$", line)
        if m and not inside:
            name, lines = m.group(1), []
        elif line == "Output:" and name and not inside:
            inside = True
        elif line == "<end of output>" and inside:
            found[name], inside = lines, False
        elif inside and not (not lines and set(line) == {"-"}):
            lines.append(line)
    return found


def reason(lines):
    for i, line in enumerate(lines):
        if GTEST_SKIP.match(line) and i + 1 < len(lines):
            return lines[i + 1].strip()
        if line.startswith("skipped: "):
            return line[len("skipped: "):].strip()
    texts = [line.strip() for line in lines if line.strip()]
    return texts[-1] if texts else "no reason given"


def main():
    name, build_dir = sys.argv[1], sys.argv[2]
    console = sys.stdin.read().splitlines()
    results = [line for line in console if "tests passed" in line or "No tests were found" in line]
    result = results[-1].strip() if results else "no result from ctest"
    try:
        with open(f"{build_dir}/Testing/Temporary/LastTest.log", errors="replace") as f:
            logged = outputs(f.read())
    except OSError:
        logged = {}
    # ctest lists them under "The following tests did not run:", failures under another title.
    skipped, listing = [], False
    for line in console:
        if line.startswith("The following tests"):
            listing = line.startswith("The following tests did not run")
        elif listing and CTEST_SKIPPED.match(line):
            skipped.append(CTEST_SKIPPED.match(line).group(1))
    skips = [(test, reason(logged.get(test, []))) for test in skipped]
    quiet = len(skipped)
    for test, lines in logged.items():
        if test in skipped:
            continue
        inner = [(m.group(1), m.group(2)) for m in map(UNITTEST_SKIP.match, lines) if m]
        ran = next((int(m.group(1)) for m in map(UNITTEST_RAN.match, lines) if m), None)
        skips += [(f"{test}/{t}", why) for t, why in inner]
        if inner and ran == len(inner):
            quiet += 1  # the suite passed, but none of its tests ran
    total = len(set(logged) | set(skipped))
    if total and quiet == total:
        print(f"{name}: nothing ran: every one of its {total} tests skipped")
    else:
        print(f"{name}: {result}; {len(skips)} skipped")
    for test, why in skips:
        print(f"    skipped {test}: {why}")


if __name__ == "__main__":
    main()
