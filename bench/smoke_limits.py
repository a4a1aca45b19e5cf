#!/usr/bin/env python3
"""Every smoke run of a benchmark has a time limit of its own, and one that
no load of the machine reaches: a smoke run checks that the benchmark works,
never how fast, so its limit only ends one that hangs.

    smoke_limits.py BUILD_DIR

Prints each smoke run without a limit, with one a loaded machine may reach
(under FLOOR) or with one over the test command's own (BOUND); exits 1 if
there is one.
"""
import json
import subprocess
import sys

LABEL = 'bench-smoke'
# Seconds. The slowest smoke run takes some 15 s alone and three times that
# beside the other tests; its limit is some ten times that.
FLOOR = 600
BOUND = 1200  # the limit scripts/test.sh gives every test


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    p = subprocess.run(['ctest', '--test-dir', argv[0], '--show-only=json-v1', '-L', LABEL],
                       capture_output=True, text=True, timeout=600, check=True)
    tests = json.loads(p.stdout)['tests']
    found = []
    for test in tests:
        props = {prop['name']: prop['value'] for prop in test.get('properties', [])}
        limit = props.get('TIMEOUT')
        if limit is None:
            found.append(f'{test["name"]}: no time limit')
        elif not FLOOR <= float(limit) <= BOUND:
            found.append(f'{test["name"]}: a time limit of {limit} s (from {FLOOR} to {BOUND})')
    for line in found:
        print(line)
    if not tests:
        print(f'no test has the label {LABEL}')
        return 1
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
