#!/usr/bin/env python3
"""What including a header costs its includers, without a compiler run of
the whole build: for every source under src/, tests/ and bench/ that
includes the header, the lines of that source preprocessed alone (no
precompiled header) and the count of distinct headers it reads, with the
flags of the target that compiles it (from compile_commands.json).

    tools/buildcost/pp_lines.py <build-dir> frame/answers.h [frame/helpers.h ...]

Also prints the header on its own: the lines and headers a file that
includes nothing else gets from it.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def flags_by_source(build):
    """Compile flags (without -o, -c, the source and the precompiled header)
    for each written source, found through the unity batch that includes it."""
    cmds = json.load(open(os.path.join(build, 'compile_commands.json')))
    out = {}
    for c in cmds:
        args = shlex.split(c['command'])
        src = c['file']
        clean = []
        skip = False
        for i, a in enumerate(args):
            if skip:
                skip = False
                continue
            if a in ('-o', '-c'):
                skip = a == '-o'
                continue
            if a == '-include' or a == '-Xclang':
                skip = True
                continue
            if a in ('-Winvalid-pch', '-fpch-preprocess') or a == src or a.endswith('ccache'):
                continue
            clean.append(a)
        members = [src]
        if '/unity/' in src and os.path.exists(src):
            members = []
            for line in open(src):
                m = re.match(r'#include "(.*)"', line)
                if m:
                    members.append(os.path.normpath(os.path.join(os.path.dirname(src), m.group(1))))
        for m in members:
            out.setdefault(os.path.realpath(m), (clean, c['directory']))
    return out


def measure(cmd, directory, src):
    p = subprocess.run(cmd + ['-E', '-H', src, '-o', '-'], cwd=directory, capture_output=True, text=True)
    if p.returncode != 0:
        return None
    headers = set()
    for line in p.stderr.splitlines():
        m = re.match(r'^\.+ (.*)$', line)
        if m:
            headers.add(os.path.realpath(os.path.join(directory, m.group(1))))
    return p.stdout.count('\n'), len(headers)


def main():
    build = sys.argv[1]
    headers = sys.argv[2:]
    flags = flags_by_source(build)
    any_flags = next(iter(v for k, v in flags.items() if '/src/frame/' in k))
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get('JOBS', '3')))
    for h in headers:
        pat = re.compile(r'#include\s*[<"]' + re.escape(h) + r'[>"]')
        includers = []
        for top in ('src', 'tests', 'bench'):
            for d, _, files in os.walk(os.path.join(ROOT, top)):
                for f in files:
                    if f.endswith(('.cc', '.h')):
                        p = os.path.join(d, f)
                        with open(p, errors='replace') as fh:
                            if pat.search(fh.read()):
                                includers.append(p)
        tmp = os.path.join(build, 'pp_probe.cc')
        with open(tmp, 'w') as fh:
            fh.write(f'#include "{h}"\n')
        alone = measure(any_flags[0], any_flags[1], tmp)
        os.remove(tmp)
        sources = [p for p in includers if p.endswith('.cc') and os.path.realpath(p) in flags]
        jobs = {p: pool.submit(measure, *flags[os.path.realpath(p)], p) for p in sources}
        rows = [(p, j.result()) for p, j in jobs.items()]
        ok = [(p, r) for p, r in rows if r]
        lines = sum(r[0] for _, r in ok)
        print(f'{h}: alone {alone[0]} lines, {alone[1]} headers; '
              f'{len(includers)} includers ({len(sources)} sources measured, {len(sources) - len(ok)} failed): '
              f'{lines} preprocessed lines in all, {lines // max(1, len(ok))} per source, '
              f'{sum(r[1] for _, r in ok) // max(1, len(ok))} headers per source')
        if os.environ.get('VERBOSE'):
            for p, r in sorted(ok, key=lambda x: -x[1][0]):
                print(f'  {r[0]:8d} {r[1]:5d}  {os.path.relpath(p, ROOT)}')


if __name__ == '__main__':
    main()
