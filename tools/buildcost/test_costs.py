#!/usr/bin/env python3
"""The long tests' measured seconds for tests/costs.txt, from the ctest cost
data of a build tree that ran every test (ideally on two cores, as CI runs
them: taskset -c 0,1 bash scripts/test.sh):

    tools/buildcost/test_costs.py <build-dir> [--min SECONDS] > tests/costs.txt

Prints "name seconds" for every test that took at least --min seconds (5
unless given), the longest first. The top CMakeLists.txt makes them the
tests' COST, so that ctest -j starts the long ones first in a fresh build
tree too.
"""
import argparse
import os
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('--min', type=float, default=5.0)
    a = ap.parse_args()
    path = os.path.join(a.build, 'Testing', 'Temporary', 'CTestCostData.txt')
    costs = []
    with open(path) as f:
        for line in f:
            if line.startswith('---'):
                break  # the failed tests follow
            parts = line.split()
            if len(parts) != 3:
                continue
            name, _, seconds = parts
            if float(seconds) >= a.min:
                costs.append((name, float(seconds)))
    print('# Seconds each long test took in a run of every test on two cores')
    print('# (tools/buildcost/test_costs.py writes this file; cmake/daze.cmake reads it).')
    for name, seconds in sorted(costs, key=lambda c: (-c[1], c[0])):
        print(f'{name} {seconds:.0f}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
