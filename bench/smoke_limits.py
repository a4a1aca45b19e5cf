#!/usr/bin/env python3
"""Every smoke run of a benchmark has a time limit of its own, so that one that
hangs fails within minutes instead of holding the test command until the
default limit of every test.

    smoke_limits.py BUILD_DIR

Prints each smoke run without a limit or with one over the bound; exits 1 if
there is one.
"""
import json
import subprocess
import sys

LABEL = 'bench-smoke'
BOUND = 300  # seconds; a smoke run takes seconds, the slowest some 25


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    p = subprocess.run(['ctest', '--test-dir', argv[0], '--show-only=json-v1', '-L', LABEL],
                       capture_output=True, text=True, timeout=120, check=True)
    tests = json.loads(p.stdout)['tests']
    found = []
    for test in tests:
        props = {prop['name']: prop['value'] for prop in test.get('properties', [])}
        limit = props.get('TIMEOUT')
        if limit is None:
            found.append(f'{test["name"]}: no time limit')
        elif not 0 < float(limit) <= BOUND:
            found.append(f'{test["name"]}: a time limit of {limit} s (at most {BOUND})')
    for line in found:
        print(line)
    if not tests:
        print(f'no test has the label {LABEL}')
        return 1
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
