#!/usr/bin/env python3
"""Holds every #include under src/ to the layer map in order.txt.

A file belongs to the area of its first folder under src/ and, under
src/domains/<domain>/, to that domain. An include may name its own area or one
listed before it, and, between domains, its own domain or one on an earlier
line of the domain order. Only quoted includes are read: every header of ours
is included by its path from src/ ("domains/staff/errors.h"), and an angle
include is a system or library header (<net/if.h> is not our area net).

    check.py [--order FILE] [--write-pending] SOURCE_DIR

Prints each include that points upward and is not listed under [exceptions]
or [pending], and exits 1 if there is one. Listed includes that no longer
occur are named as a note. --write-pending rewrites the [pending] section with
today's upward includes instead (keeping [exceptions]) and exits 0.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SECTIONS = ('areas', 'domains', 'exceptions', 'pending', 'services', 'shared-tables')


class OrderError(Exception):
    pass


def read_order(path):
    """The sections of the order file: lines without comments, by section."""
    sections = {s: [] for s in SECTIONS}
    current = None
    with open(path, encoding='utf-8') as f:
        for n, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            m = re.fullmatch(r'\[([\w-]+)\]', line)
            if m:
                if m.group(1) not in sections:
                    raise OrderError(f'{path}:{n}: unknown section [{m.group(1)}]')
                current = m.group(1)
            elif current is None:
                raise OrderError(f'{path}:{n}: text before the first section')
            else:
                sections[current].append((n, line.split()))
    return sections


def build_rules(path):
    s = read_order(path)
    areas = {}
    for n, words in s['areas']:
        if len(words) != 1 or words[0] in areas:
            raise OrderError(f'{path}:{n}: one new area a line')
        areas[words[0]] = len(areas)
    domains = {}
    for level, (n, words) in enumerate(s['domains']):
        for d in words:
            if d in domains:
                raise OrderError(f'{path}:{n}: domain {d} listed twice')
            domains[d] = level
    allowed = {}
    for section in ('exceptions', 'pending'):
        for n, words in s[section]:
            if section == 'exceptions' and len(words) < 3:
                raise OrderError(f'{path}:{n}: an exception is "file include reason"')
            if len(words) < 2:
                raise OrderError(f'{path}:{n}: expected "file include"')
            allowed[(words[0], words[1])] = section
    return areas, domains, allowed


def place(path, areas, domains):
    """The area and, under domains/, the domain of a path from src/."""
    parts = path.split('/')
    area = parts[0] if parts[0] in areas else None
    domain = parts[1] if area == 'domains' and len(parts) > 2 else None
    return area, domain


def upward_includes(src, areas, domains):
    """(file, line, include, why) for each include that points upward."""
    found, problems = [], []
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(('.h', '.cc')):
                continue
            rel = os.path.relpath(os.path.join(folder, name), src).replace(os.sep, '/')
            area, domain = place(rel, areas, domains)
            if area is None:
                problems.append(f'{rel}: its folder {rel.split("/")[0]} is no area of the order')
                continue
            if domain is not None and domain not in domains:
                problems.append(f'{rel}: domain {domain} is not in the domain order')
                continue
            with open(os.path.join(folder, name), encoding='utf-8', errors='replace') as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    t_area, t_domain = place(target, areas, domains)
                    if t_area is None:
                        continue
                    if areas[t_area] > areas[area]:
                        found.append((rel, n, target, f'area {area} may not use {t_area}, above it'))
                    elif domain and t_domain and t_domain != domain:
                        if t_domain not in domains:
                            found.append((rel, n, target, f'domain {t_domain} is not in the domain order'))
                        elif domains[t_domain] >= domains[domain]:
                            where = 'beside' if domains[t_domain] == domains[domain] else 'above'
                            found.append((rel, n, target, f'domain {domain} may not use {t_domain}, {where} it'))
    return found, problems


def write_pending(order_path, found):
    with open(order_path, encoding='utf-8') as f:
        text = f.read()
    head = text.split('\n[pending]', 1)[0].rstrip('\n')
    lines = ['', '[pending]',
             '# Generated by check.py --write-pending: the includes that still point upward.',
             '# Each goes with the change that removes it; none is added by hand.']
    lines += sorted({f'{f} {t}' for f, _, t, _ in found})
    with open(order_path, 'w', encoding='utf-8') as f:
        f.write(head + '\n' + '\n'.join(lines) + '\n')


def setup(doc, argv, rules, *flags):
    """The arguments, the rules read from the order and the src/ folder of a
    check's command line; None after naming what does not read."""
    ap = argparse.ArgumentParser(description=doc.split('\n\n')[0])
    ap.add_argument('source_dir', help='the checkout (its src/ is scanned)')
    ap.add_argument('--order', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), 'order.txt'))
    for flag in flags:
        ap.add_argument(flag, action='store_true')
    args = ap.parse_args(argv)
    try:
        read = rules(args.order)
    except (OrderError, OSError) as e:
        print(e, file=sys.stderr)
        return None
    src = os.path.join(args.source_dir, 'src')
    if not os.path.isdir(src):
        print(f'{src}: no such folder', file=sys.stderr)
        return None
    return args, read, src


def main(argv):
    setting = setup(__doc__, argv, build_rules, '--write-pending')
    if setting is None:
        return 2
    args, (areas, domains, allowed), src = setting
    found, problems = upward_includes(src, areas, domains)
    if args.write_pending:
        write_pending(args.order, [x for x in found if allowed.get((x[0], x[2])) != 'exceptions'])
        return 0
    seen = {(f, t) for f, _, t, _ in found}
    for f, t in sorted(set(allowed) - seen):
        print(f'note: listed in {allowed[(f, t)]} but no longer included: {f} {t}')
    bad = [x for x in found if (x[0], x[2]) not in allowed]
    for f, n, t, why in bad:
        print(f'src/{f}:{n}: includes "{t}": {why}')
    for p in problems:
        print(f'src/{p}')
    if bad or problems:
        print(f'{len(bad) + len(problems)} layering error(s); the order is {args.order}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
