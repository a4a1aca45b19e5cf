#!/usr/bin/env python3
"""Holds every #include and every CMake dependency under src/ to the layer map
in order.txt.

A file belongs to the area of its first folder under src/ and, under
src/domains/<domain>/, to that domain; a domain's top folder holds its
adapters, each folder below it a store or service package. Four rules:
- an include or a dependency may name its own area or one listed before it,
  and, between domains, its own domain or one on an earlier line of the domain
  order;
- between domains, it names only what the other domain's face shows: the
  headers its [faces] lines admit, and for a dependency a package with such a
  header;
- a store package includes no adapter header of another domain (a header of
  that domain's top folder) and depends on no other domain's top package,
  unless [services] lists that domain (its top is a service of its own);
- the statements of a package (its sql/ headers) are its own: no face admits
  them;
- packages use each other in one direction: no package reaches itself again
  through the includes and dependencies of others (a package is a folder of
  src/, its sql/ headers its own). A use against the order (named by itself,
  or listed) is no step of a cycle, so that a cycle is one the order allows:
  between the packages of one domain or of one area. Each cycle is named
  with the include or dependency of each step.

Includes are read in every spelling. A quoted include is resolved against the
including file's folder when it begins with ./ or ../, names a file there or
a package's statement header there ("sql/queries.h"); otherwise it is a path
from src/ when its first folder is an area. An angle include is ours when its
first folder is an area and it names a file under src/ or a header generated
below a package of ours (<api/apigen/parts/x.h>, <domains/x/y/sql/queries.h>);
<net/if.h> is a system header, not our area net. The dependencies are the DEPS of each
daze_library(<name> DEPS daze::<name>...) and the USES of each
daze_sql(<name> USES <path>...) in src/**/CMakeLists.txt, a daze::<name> being
the package whose CMakeLists.txt declares daze_library(<name>).

Faces: a line "domain rule... [reason]" under [faces]; a rule is +PATH (other
domains may include it) or -PATH (they may not), PATH from the domain's folder,
a PATH ending in "/" the folder with all below it. The longest PATH that
matches decides; a header that no rule matches is past the face. A domain's
lines add up. A + rule that names a folder, or a header that is not its
package's main header (<package>.h in the package's folder, <domain>.h in the
top folder, or a package's only header), gives the reason in the words after
its rules.

    check.py [--order FILE] [--write-pending | --figures] SOURCE_DIR

Prints each include or dependency that breaks a rule and is not listed under
[exceptions] or [pending], and each package cycle, and exits 1 if there is one. Listed ones that no
longer occur, and face rules that name no header, are named as a note.
--write-pending rewrites the [pending] section with today's breaches instead
(keeping [exceptions]) and exits 0. --figures prints the counts of includes and
dependencies between domains, of those past a face or against the order, the
package cycles, and the size of each domain's face (the headers it admits),
and exits 0.
"""
import argparse
import collections
import os
import re
import sys

ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SECTIONS = ('areas', 'domains', 'faces', 'exceptions', 'pending', 'services', 'shared-tables', 'functions',
            'triggers')
HEADER = ('.h',)
SOURCE = ('.h', '.cc')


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


class Rules:
    def __init__(self, areas, domains, allowed, faces, services):
        self.areas, self.domains, self.allowed = areas, domains, allowed
        self.faces, self.services = faces, services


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
    faces = collections.defaultdict(list)
    for n, words in s['faces']:
        domain, rules = words[0], []
        if domain not in domains:
            raise OrderError(f'{path}:{n}: the face of {domain}, which is not in the domain order')
        for w in words[1:]:
            if w[0] not in '+-':
                break
            p = w[1:]
            if not p or p.startswith('/') or '..' in p.split('/'):
                raise OrderError(f'{path}:{n}: a rule is +PATH or -PATH, PATH from the domain\'s folder: {w}')
            rules.append((w[0], p, n))
        if not rules:
            raise OrderError(f'{path}:{n}: a face line is "domain rule... [reason]", a rule +PATH or -PATH')
        reason = len(rules) < len(words) - 1
        faces[domain] += [(sign, p, n, reason) for sign, p, n in rules]
    allowed = {}
    for section in ('exceptions', 'pending'):
        for n, words in s[section]:
            if section == 'exceptions' and len(words) < 3:
                raise OrderError(f'{path}:{n}: an exception is "file include reason"')
            if len(words) < 2:
                raise OrderError(f'{path}:{n}: expected "file include"')
            allowed[(words[0], words[1])] = section
    services = {words[0] for _, words in s['services']}
    return Rules(areas, domains, allowed, dict(faces), services)


def place(path, areas, domains):
    """The area and, under domains/, the domain of a path from src/."""
    parts = path.split('/')
    area = parts[0] if parts[0] in areas else None
    domain = parts[1] if area == 'domains' and len(parts) > 2 else None
    return area, domain


def statements(path):
    """True for a header of a package's statements (generated from its sql/)."""
    return '/sql/' in '/' + path


def ours(src, path, generated=False):
    """True when path (from src/) names a file of ours: one under src/, or a
    statement header generated beside a package's sql/ folder; with generated,
    any header generated below a package of ours ("api/apigen/parts/x.h")."""
    if path.startswith('../') or path == '..':
        return False
    if os.path.isfile(os.path.join(src, path)):
        return True
    folder = os.path.dirname(path)
    if os.path.basename(folder) == 'sql' and os.path.isdir(os.path.join(src, folder)):
        return True
    parts = path.split('/')
    return generated and any(os.path.isdir(os.path.join(src, *parts[:i])) for i in range(2, len(parts)))


def resolve(src, rel, spelling, quoted, areas):
    """The path from src/ that an include in the file rel names, None if not ours."""
    if quoted:
        local = os.path.normpath(os.path.join(os.path.dirname(rel), spelling)).replace(os.sep, '/')
        if spelling.startswith(('./', '../')) or ours(src, local):
            return local if not local.startswith('..') else None
        return spelling if spelling.split('/')[0] in areas else None
    spelling = os.path.normpath(spelling).replace(os.sep, '/')
    return spelling if spelling.split('/')[0] in areas and ours(src, spelling, generated=True) else None


def sources(src):
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            yield os.path.relpath(os.path.join(folder, name), src).replace(os.sep, '/'), os.path.join(folder, name)


def includes(src, areas):
    """(file, line, path from src/) for each include of ours in a source under src/."""
    for rel, path in sources(src):
        if not rel.endswith(SOURCE):
            continue
        with open(path, encoding='utf-8', errors='replace') as f:
            for n, line in enumerate(f, 1):
                m = ANY_INCLUDE.match(line)
                if m:
                    target = resolve(src, rel, m.group(1) or m.group(2), m.group(1) is not None, areas)
                    if target is not None:
                        yield rel, n, target


def face_rule(rules, domain, path):
    """The rule of domain's face that decides on path (from the domain's folder), None if none does."""
    best = None
    for rule in rules.faces.get(domain, ()):
        p = rule[1]
        if (path == p or (p.endswith('/') and path.startswith(p))) and (best is None or len(p) > len(best[1])):
            best = rule
    return best


def past_face(rules, t_domain, target):
    """Why an include of target from another domain goes past t_domain's face; None if it does not."""
    inner = target.split('/', 2)[2]
    if statements(inner):
        return f'the statements of a package of {t_domain} are its own'
    rule = face_rule(rules, t_domain, inner)
    if rule is None:
        return f'no rule of the face of {t_domain} admits {inner}'
    if rule[0] == '-':
        return f'the face of {t_domain} shuts it out (-{rule[1]}, order line {rule[2]})'
    return None


def adapter_header(path):
    """True for a header of a domain's top folder (its adapters)."""
    parts = path.split('/')
    return parts[0] == 'domains' and len(parts) == 3


def store_file(path):
    parts = path.split('/')
    return parts[0] == 'domains' and len(parts) > 3


def judge(rules, rel, target, faces=True):
    """Why a use of target (a path from src/) from rel breaks the order; None if it does not.
    Without faces, what the other domain's face admits is not asked."""
    areas, domains = rules.areas, rules.domains
    area, domain = place(rel, areas, domains)
    t_area, t_domain = place(target, areas, domains)
    if t_area is None or area is None or (domain is not None and domain not in domains):
        return None
    if areas[t_area] > areas[area]:
        return f'area {area} may not use {t_area}, above it'
    if not (domain and t_domain and t_domain != domain):
        return None
    if t_domain not in domains:
        return f'domain {t_domain} is not in the domain order'
    if domains[t_domain] >= domains[domain]:
        where = 'beside' if domains[t_domain] == domains[domain] else 'above'
        return f'domain {domain} may not use {t_domain}, {where} it'
    if store_file(rel) and adapter_header(target) and t_domain not in rules.services:
        return f'a store package uses an adapter header of {t_domain}'
    return past_face(rules, t_domain, target) if faces else None


def problems_of(src, rules):
    problems = []
    for rel, _ in sources(src):
        if not rel.endswith(SOURCE):
            continue
        area, domain = place(rel, rules.areas, rules.domains)
        if area is None:
            problems.append(f'{rel}: its folder {rel.split("/")[0]} is no area of the order')
        elif domain is not None and domain not in rules.domains:
            problems.append(f'{rel}: domain {domain} is not in the domain order')
    return problems


def bad_includes(src, rules):
    """(file, line, include, why) for each include that breaks a rule."""
    found = []
    for rel, n, target in includes(src, rules.areas):
        area, domain = place(rel, rules.areas, rules.domains)
        if area is None or (domain is not None and domain not in rules.domains):
            continue
        why = judge(rules, rel, target)
        if why:
            found.append((rel, n, target, why))
    return found


CMAKE_CALL = re.compile(r'\b(daze_library|daze_sql)\s*\(([^)]*)\)', re.S)
KEYWORDS = {'DEPS', 'SOURCES', 'UNITY_BATCH', 'NOUNITY', 'NOPCH', 'USES'}


def cmake_calls(src):
    """(CMakeLists.txt from src/, its folder, call, name, {keyword: [(line, word)]})."""
    for rel, path in sources(src):
        if os.path.basename(rel) != 'CMakeLists.txt':
            continue
        with open(path, encoding='utf-8', errors='replace') as f:
            text = re.sub(r'#[^\n]*', '', f.read())
        for m in CMAKE_CALL.finditer(text):
            line = text.count('\n', 0, m.start(2)) + 1
            words, key, args = [], None, collections.defaultdict(list)
            for i, chunk in enumerate(m.group(2).split('\n')):
                words += [(line + i, w) for w in chunk.split()]
            if not words:
                continue
            for n, w in words[1:]:
                if w in KEYWORDS:
                    key = w
                elif key:
                    args[key].append((n, w))
            yield rel, os.path.dirname(rel), m.group(1), words[0][1], args


def cmake_edges(src):
    """(CMakeLists.txt, line, what it names, the package folder it names) for each dependency."""
    calls = list(cmake_calls(src))
    packages = {name: folder for _, folder, call, name, _ in calls if call == 'daze_library'}
    for rel, folder, call, name, args in calls:
        for n, w in args['DEPS']:
            if w.startswith('daze::') and w[6:] in packages:
                yield rel, n, w, packages[w[6:]]
        for n, w in args['USES']:
            yield rel, n, w, w


def exposed_packages(src, rules, domain):
    """The package folders (from src/) of domain with a header its face admits."""
    return {os.path.dirname(h) for h in face_headers(src, rules, domain)}


def face_headers(src, rules, domain):
    """The headers (from src/) of domain that its face admits."""
    found = []
    root = os.path.join(src, 'domains', domain)
    for rel, _ in sources(root):
        if rel.endswith(HEADER) and not statements(rel):
            rule = face_rule(rules, domain, rel)
            if rule and rule[0] == '+':
                found.append(f'domains/{domain}/{rel}')
    return found


def bad_edges(src, rules):
    found = []
    exposed = {}
    for rel, n, w, folder in cmake_edges(src):
        probe = folder + '/CMakeLists.txt'
        why = judge(rules, rel, probe, faces=False)
        _, domain = place(rel, rules.areas, rules.domains)
        _, t_domain = place(probe, rules.areas, rules.domains)
        if why is None and domain and t_domain and t_domain != domain:
            if t_domain not in exposed:
                exposed[t_domain] = exposed_packages(src, rules, t_domain)
            if folder not in exposed[t_domain]:
                why = f'the face of {t_domain} admits no header of {folder}'
        if why and why.startswith('a store package uses an adapter header'):
            why = f'a store package depends on the adapters of {t_domain}'
        if why:
            found.append((rel, n, w, why))
    return found


def stale_face_rules(src, rules):
    notes = []
    for domain, face in sorted(rules.faces.items()):
        root = os.path.join(src, 'domains', domain)
        names = [rel for rel, _ in sources(root)] if os.path.isdir(root) else []
        for sign, p, n, _ in face:
            if not any(r == p or (p.endswith('/') and r.startswith(p)) for r in names):
                notes.append(f'note: the face rule {sign}{p} of {domain} (order line {n}) names no file')
    return notes


def unreasoned_face_rules(src, rules):
    """The + rules beyond a package's main header that give no reason."""
    out = []
    for domain, face in sorted(rules.faces.items()):
        for sign, p, n, reason in face:
            if sign != '+' or reason:
                continue
            folder, name = os.path.split(p)
            package = os.path.basename(folder) if folder else domain
            here = os.path.join(src, 'domains', domain, folder)
            headers = [f for f in os.listdir(here) if f.endswith(HEADER)] if os.path.isdir(here) else []
            if p.endswith('/') or (name != f'{package}.h' and headers != [name]):
                out.append(f'order line {n}: the face rule +{p} of {domain} names more than its package\'s '
                           f'main header and gives no reason')
    return out


def package_of(path):
    """The package of a path from src/: its folder, the folder above sql/ for
    a statement header."""
    parts = path.split('/')
    if len(parts) >= 2 and parts[-2] == 'sql':
        parts = parts[:-1]
    return '/'.join(parts[:-1])


def package_cycles(src, rules):
    """Each cycle among packages, by includes and CMake dependencies: a list
    of (package, how it uses the next) steps, the first package the least
    of its cycle's. One cycle, among the shortest, for each set of packages
    that reach each other."""
    against = {(f, n) for f, n, _, _ in bad_includes(src, rules) + bad_edges(src, rules)}
    uses = collections.defaultdict(dict)  # package -> {package: how, the first use found}
    for rel, n, target in includes(src, rules.areas):
        a, b = package_of(rel), package_of(target)
        if a != b and (rel, n) not in against:
            uses[a].setdefault(b, f'src/{rel}:{n} includes "{target}"')
    for rel, n, w, folder in cmake_edges(src):
        a, b = os.path.dirname(rel), folder
        if a != b and (rel, n) not in against:
            uses[a].setdefault(b, f'src/{rel}:{n} depends on {w}')
    # Strongly connected components (Tarjan's, without recursion).
    index, low, on, stack, parts, counter = {}, {}, set(), [], [], 0
    for root in sorted(uses):
        if root in index:
            continue
        work = [(root, iter(sorted(uses[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on.add(root)
        while work:
            v, it = work[-1]
            w = next(it, None)
            if w is None:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[v])
                if low[v] == index[v]:
                    part = set()
                    while True:
                        x = stack.pop()
                        on.discard(x)
                        part.add(x)
                        if x == v:
                            break
                    if len(part) > 1:
                        parts.append(part)
            elif w not in index:
                index[w] = low[w] = counter
                counter += 1
                stack.append(w)
                on.add(w)
                work.append((w, iter(sorted(uses.get(w, ())))))
            elif w in on:
                low[v] = min(low[v], index[w])
    cycles = []
    for part in parts:
        start = min(part)
        # The shortest way back to start within the part.
        back, queue = {start: None}, [start]
        for v in queue:
            for w in sorted(uses[v]):
                if w == start:
                    steps, x = [(v, uses[v][w])], v
                    while back[x] is not None:
                        steps.append((back[x], uses[back[x]][x]))
                        x = back[x]
                    cycles.append(steps[::-1])
                    break
                if w in part and w not in back:
                    back[w] = v
                    queue.append(w)
            else:
                continue
            break
    return sorted(cycles)


def cycle_text(steps):
    names = ' -> '.join([p for p, _ in steps] + [steps[0][0]])
    return f'package cycle {names}: ' + '; '.join(how for _, how in steps)


def figures(src, rules):
    """Prints the counts of includes and dependencies between domains by what they break."""
    def kind(why):
        if why is None:
            return 'fine'
        if why.startswith('a store package'):
            return 'adapters'
        if why.startswith(('the face', 'no rule', 'the statements')):
            return 'face'
        return 'order'

    counts = collections.Counter()
    for rel, _, target in includes(src, rules.areas):
        _, domain = place(rel, rules.areas, rules.domains)
        _, t_domain = place(target, rules.areas, rules.domains)
        if domain and t_domain and domain != t_domain:
            counts['between'] += 1
            counts['top' if adapter_header(target) else 'sub'] += 1
            counts['store-top'] += store_file(rel) and adapter_header(target)
            counts[kind(judge(rules, rel, target))] += 1
    print(f'includes between domains: {counts["between"]}')
    print(f'  into another domain\'s sub-packages: {counts["sub"]}')
    print(f'  into another domain\'s adapter headers: {counts["top"]} (from store packages: {counts["store-top"]})')
    print(f'  against the order: {counts["order"]}')
    print(f'  past a face: {counts["face"]}')
    print(f'  from a store package into adapters: {counts["adapters"]}')
    edges = collections.Counter()
    for rel, _, _, folder in cmake_edges(src):
        _, domain = place(rel, rules.areas, rules.domains)
        _, t_domain = place(folder + '/CMakeLists.txt', rules.areas, rules.domains)
        edges['all'] += 1
        edges['between'] += bool(domain and t_domain and domain != t_domain)
    for _, _, _, why in bad_edges(src, rules):
        edges[kind(why)] += 1
    print(f'CMake dependencies: {edges["all"]}, between domains: {edges["between"]}')
    print(f'  against the order: {edges["order"]}')
    print(f'  past a face: {edges["face"]}')
    print(f'  from a store package on adapters: {edges["adapters"]}')
    print(f'package cycles: {len(package_cycles(src, rules))}')
    print('face size (headers shown) by domain:')
    for domain in sorted(rules.domains, key=lambda d: (rules.domains[d], d)):
        print(f'  {domain}: {len(face_headers(src, rules, domain))}')


def write_pending(order_path, found):
    with open(order_path, encoding='utf-8') as f:
        text = f.read()
    head = text.split('\n[pending]', 1)[0].rstrip('\n')
    lines = ['', '[pending]',
             '# Generated by check.py --write-pending: the includes and dependencies that still break a rule.',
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
    setting = setup(__doc__, argv, build_rules, '--write-pending', '--figures')
    if setting is None:
        return 2
    args, rules, src = setting
    if args.figures:
        figures(src, rules)
        return 0
    found = sorted(bad_includes(src, rules)) + sorted(bad_edges(src, rules))
    problems = problems_of(src, rules) + unreasoned_face_rules(src, rules)
    allowed = rules.allowed
    if args.write_pending:
        write_pending(args.order, [x for x in found if allowed.get((x[0], x[2])) != 'exceptions'])
        return 0
    seen = {(f, t) for f, _, t, _ in found}
    for f, t in sorted(set(allowed) - seen):
        print(f'note: listed in {allowed[(f, t)]} but no longer included: {f} {t}')
    for note in stale_face_rules(src, rules):
        print(note)
    bad = [x for x in found if (x[0], x[2]) not in allowed]
    for f, n, t, why in bad:
        if f.endswith('CMakeLists.txt'):
            print(f'src/{f}:{n}: depends on {t}: {why}')
        else:
            print(f'src/{f}:{n}: includes "{t}": {why}')
    for p in problems:
        print(p if p.startswith('order line') else f'src/{p}')
    cycles = [cycle_text(c) for c in package_cycles(src, rules)]
    for c in cycles:
        print(c)
    if bad or problems or cycles:
        print(f'{len(bad) + len(problems) + len(cycles)} layering error(s); the order is {args.order}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
