#!/usr/bin/env python3
"""Holds the packages under src/ to the shape of a domain.

Three rules, with the exceptions listed in order.txt:
- a store or service package (a folder below a domain's top, or any package
  under directory/) includes neither the API layer's generated code
  ("api/apigen/...") nor the frame ("frame/...");
- a domain's top folder, its adapters, owns no statements (no sql/ folder)
  unless [services] lists the domain, whose top is a service of its own;
- each table is written (INSERT, UPDATE, DELETE, MERGE) by the statements of
  one package; the migrations aside, a table written by two packages is an
  error unless [shared-tables] lists it with the packages and why.

    shape.py [--order FILE] SOURCE_DIR

Prints each breach and exits 1 if there is one, 2 if the order does not read.
"""
import collections
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check import INCLUDE, OrderError, read_order, setup  # noqa: E402

FORBIDDEN = ('api/apigen/', 'frame/')
# Row locks and the update arm of an upsert name no table of their own.
NOT_A_WRITE = re.compile(r'\bFOR\s+(?:NO\s+KEY\s+)?UPDATE(?:\s+OF\s+[\w.]+(?:\s*,\s*[\w.]+)*)?|\bDO\s+UPDATE\b',
                         re.I)
WRITE = re.compile(r'\b(?:INSERT\s+INTO|UPDATE|DELETE\s+FROM|MERGE\s+INTO)\s+(?:ONLY\s+)?([A-Za-z_][\w.]*)', re.I)
MIGRATIONS = 'data/migrations'


def read_rules(path):
    s = read_order(path)
    services = set()
    for n, words in s['services']:
        if len(words) < 2:
            raise OrderError(f'{path}:{n}: a service is "domain reason"')
        services.add(words[0])
    shared = {}
    for n, words in s['shared-tables']:
        if len(words) < 4:
            raise OrderError(f'{path}:{n}: a shared table is "table package package... reason"')
        packages = [w for w in words[1:] if '/' in w]
        if len(packages) < 2:
            raise OrderError(f'{path}:{n}: a shared table names two packages or more (paths from src/)')
        shared[words[0]] = set(packages)
    return services, shared


def sources(src):
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            yield os.path.relpath(path, src).replace(os.sep, '/'), path


def store_package(rel):
    """True for a file of a store or service package."""
    parts = rel.split('/')
    if parts[0] == 'directory':
        return True
    return parts[0] == 'domains' and len(parts) > 3


def statement_text(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        lines = [l.split('--', 1)[0] for l in f]
    return NOT_A_WRITE.sub(' ', '\n'.join(lines))


def breaches(src, services, shared):
    found = []
    writers = collections.defaultdict(set)
    for rel, path in sources(src):
        parts = rel.split('/')
        if rel.endswith(('.h', '.cc')) and store_package(rel):
            with open(path, encoding='utf-8', errors='replace') as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1).startswith(FORBIDDEN):
                        found.append(f'src/{rel}:{n}: a store or service package includes "{m.group(1)}"')
        if rel.endswith('.sql') and len(parts) >= 2 and parts[-2] == 'sql':
            package = '/'.join(parts[:-2])
            if package == MIGRATIONS or package.startswith(MIGRATIONS + '/'):
                continue
            if parts[0] == 'domains' and len(parts) == 4 and parts[1] not in services:
                found.append(f'src/{rel}: the adapters of domain {parts[1]} own statements; '
                             f'they belong to one of its store packages')
            for m in WRITE.finditer(statement_text(path)):
                table = m.group(1).lower().removeprefix('public.')
                writers[table].add(package)
    for table, packages in sorted(writers.items()):
        if len(packages) > 1 and shared.get(table) != packages:
            found.append(f'table {table} is written by {len(packages)} packages: {", ".join(sorted(packages))}; '
                         f'one owns it, the others call its functions')
    return found


def main(argv):
    setting = setup(__doc__, argv, read_rules)
    if setting is None:
        return 2
    args, (services, shared), src = setting
    found = breaches(src, services, shared)
    for line in found:
        print(line)
    if found:
        print(f'{len(found)} shape error(s); the exceptions are in {args.order}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
