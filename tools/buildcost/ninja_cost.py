#!/usr/bin/env python3
"""Where a build's time went, from the .ninja_log of a build tree.

    tools/buildcost/ninja_cost.py <build-dir> [--top N] [--cores N] [--cpu]

Prints the total of the steps' durations (the work the cores share), the
steps by duration, the sum by target, and an estimate of the wall time on
--cores cores: a list schedule of the logged steps in their logged start
order, each step waiting for the ones that ended before it started in the
log (a step cannot start before what it needs is done; this over-counts
waits, so the estimate lies above the true figure, which is at least the
sum divided by the cores). Use it on a build from scratch with the compiler
cache off (CCACHE_DISABLE=1); a rebuild logs only what it redid. On a
machine others load, a step's wall time says little: --cpu takes the
compiles' CPU seconds that tools/buildcost/cputime.sh recorded instead.
"""
import argparse
import heapq
import os
import re
import sys


def read_log(path):
    """The steps of the log: (first output, start ms, end ms). A step with
    several outputs has one line per output (same times and command hash)."""
    latest = {}
    with open(path) as f:
        for line in f:
            if line.startswith('#'):
                continue
            parts = line.rstrip('\n').split('\t')
            if len(parts) < 5:
                continue
            start, end, _, out, cmd = parts
            # A later entry of the same output replaces the earlier one.
            latest[out] = (int(start), int(end), cmd)
    steps = {}
    for out, (s, e, cmd) in sorted(latest.items()):
        steps.setdefault((s, e, cmd), out)
    return [(out, s, e) for (s, e, _), out in steps.items()]


def read_cpu(path):
    """CPU seconds per output from tools/buildcost/cputime.sh's log."""
    cpu = {}
    with open(path) as f:
        for line in f:
            sec, _, out = line.rstrip('\n').partition(' ')
            cpu[out] = float(sec)
    return cpu


def target_of(out):
    m = re.search(r'CMakeFiles/([^/]+)\.dir/', out)
    if m:
        return m.group(1)
    return os.path.basename(out)


def schedule(steps, cores):
    """Wall time of the steps on `cores` cores. A step may start once every
    step that ended before its logged start has ended in the schedule too
    (the log's order stands for the dependencies), and a core is free."""
    order = sorted(steps, key=lambda s: s[1])
    by_end = sorted(steps, key=lambda s: s[2])
    done_at = {}
    free = [0.0] * cores
    heapq.heapify(free)
    j = 0
    latest_dep = 0.0
    for out, s, e in order:
        # Steps that ended (in the log) before this one started.
        while j < len(by_end) and by_end[j][2] <= s:
            latest_dep = max(latest_dep, done_at.get(by_end[j][0], 0.0))
            j += 1
        core = heapq.heappop(free)
        begin = max(core, latest_dep)
        end = begin + (e - s) / 1000.0
        done_at[out] = end
        heapq.heappush(free, end)
    return max(done_at.values()) if done_at else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('--top', type=int, default=25)
    ap.add_argument('--cores', type=int, default=2)
    ap.add_argument('--cpu', action='store_true',
                    help="durations of compiles from the build tree's cputime.log (CPU seconds) instead of wall time")
    a = ap.parse_args()
    steps = read_log(os.path.join(a.build, '.ninja_log'))
    if a.cpu:
        cpu = read_cpu(os.path.join(a.build, 'cputime.log'))
        # A step the launcher saw keeps its logged start, with its CPU time as duration.
        steps = [(o, s, s + int(cpu[o] * 1000)) if o in cpu else (o, s, e) for o, s, e in steps]
    total = sum(e - s for _, s, e in steps) / 1000.0
    wall = (max(e for _, _, e in steps) - min(s for _, s, _ in steps)) / 1000.0
    compiles = [x for x in steps if x[0].endswith('.o')]
    ctotal = sum(e - s for _, s, e in compiles) / 1000.0
    print(('CPU seconds of compiles; ' if a.cpu else '') + f'steps: {len(steps)}  sum of durations: {total:.0f} s  (compiles: {len(compiles)}, {ctotal:.0f} s)')
    print(f'logged wall: {wall:.0f} s   estimated wall on {a.cores} cores: {schedule(steps, a.cores):.0f} s')
    print(f'\nslowest {a.top} steps:')
    for out, s, e in sorted(steps, key=lambda x: x[1] - x[2])[:a.top]:
        print(f'{(e - s) / 1000.0:8.1f}  {out}')
    per = {}
    for out, s, e in steps:
        t = target_of(out)
        per[t] = per.get(t, 0) + (e - s)
    print(f'\ntargets by their steps\' sum (top {a.top}):')
    for t, d in sorted(per.items(), key=lambda x: -x[1])[:a.top]:
        print(f'{d / 1000.0:8.1f}  {t}')


if __name__ == '__main__':
    sys.exit(main())
