#!/usr/bin/env python3
"""Holds the packages under src/ to the shape of a domain.

Three rules, with the exceptions listed in order.txt:
- a store or service package (a folder below a domain's top, or any package
  under directory/) includes neither the API layer's generated code
  ("api/apigen/...") nor the frame ("frame/..."), in any spelling check.py
  reads (<...>, relative), nor any header of ours that brings either in
  (the chain of includes is named);
- a domain's top folder, its adapters, owns no statements (no sql/ folder)
  unless [services] lists the domain, whose top is a service of its own;
- nor does an adapter run a store's statements itself: outside [services]
  a source at a domain's top neither builds a package's query object
  (`sql::Queries(db)`, `const sql::Queries q(db)`), nor names one of its
  statements (`&sql::Queries::GetX`), nor calls one on a query object it
  was handed (`q.GetX(...)`); it calls its store's named functions. A
  transaction's query object it takes only to hand on (`q.db()`) is fine;
- each table is written (INSERT, UPDATE, DELETE, MERGE, TRUNCATE) by the
  statements of one package; the migrations aside, a table written by two
  packages is an error unless [shared-tables] lists it with the packages and
  why. The statements are those of the package's sql/ files and those its C++
  sources (.cc, .h) spell in string literals, whose keywords are read in
  capitals only (as the code writes SQL), so that prose ("may only update
  their own") is not taken for one; a name is read bare or quoted
  ("invoice", public."invoice"). The rows a function in the database
  writes (a trigger's above all) count for the package that owns the
  function: the package whose sql/definitions/*.sql files define it (those
  files are read whole as its statements), or, for a function the
  migrations define and no package does, the package [functions] names for
  it; a function of the migrations that writes and has no owner is an
  error, and so is an owner named for a function no migration defines. The
  migrations' other statements (their one-time changes) count for no one;
- a trigger that a package's definitions attach (CREATE [OR REPLACE]
  TRIGGER) stands on a table that package writes: a trigger on a table only
  other packages write runs the package's function inside their writes, and
  applying the definition holds their writers (docs/migrations.md), so
  [triggers] names it, its table and its package with why; a line there for
  a trigger no package attaches so, or that stands on its package's own
  table, is an error too.

    shape.py [--order FILE] [--adapter-statements] SOURCE_DIR

Prints each breach and exits 1 if there is one, 2 if the order does not read.
With --adapter-statements it prints only the statements the adapters run
(services included, marked), one a line, and how many, and exits 0.
"""
import collections
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check import ANY_INCLUDE, OrderError, read_order, resolve, setup  # noqa: E402

FORBIDDEN = ('api/apigen/', 'frame/')
# Row locks, the update arm of an upsert and a trigger's update event (UPDATE
# OF its columns) name no table of their own.
# A table's name, bare or quoted, with its schema or without.
PART = r'(?:"(?:[^"]|"")+"|[A-Za-z_][\w$]*)'
NAME = rf'{PART}(?:\s*\.\s*{PART})?'
NOT_A_WRITE = (rf'\bFOR\s+(?:NO\s+KEY\s+)?UPDATE(?:\s+OF\s+{NAME}(?:\s*,\s*{NAME})*)?|\bDO\s+UPDATE\b'
               rf'|\bUPDATE\s+OF\s+{NAME}(?:\s*,\s*{NAME})*')
WRITE = (rf'\b(?:INSERT\s+INTO|UPDATE|DELETE\s+FROM|MERGE\s+INTO)\s+(?:ONLY\s+)?({NAME})'
         # TRUNCATE names a list: [TABLE] [ONLY] a [*], [ONLY] b [*] ...
         rf'|\bTRUNCATE\s+(?:TABLE\s+)?(?!TABLE\b)((?:ONLY\s+)?{NAME}(?:\s*\*)?(?:\s*,\s*(?:ONLY\s+)?{NAME}(?:\s*\*)?)*)')
SQL_NOT_A_WRITE = re.compile(NOT_A_WRITE, re.I)
SQL_WRITE = re.compile(WRITE, re.I)
# In C++ the keywords count in capitals only.
CC_NOT_A_WRITE = re.compile(NOT_A_WRITE)
CC_WRITE = re.compile(WRITE)
PART_RE = re.compile(PART)
MIGRATIONS = 'data/migrations'
DEFINITIONS = 'definitions'
# A function's definition (its body between $$ or $tag$) and its removal.
FUNCTION_DEF = re.compile(r'\bCREATE\s+(?:OR\s+REPLACE\s+)?FUNCTION\s+(' + NAME + r')\s*\(.*?\bAS\s+(\$\w*\$)(.*?)\2',
                          re.S | re.I)
FUNCTION_DROP = re.compile(r'\bDROP\s+FUNCTION\s+(?:IF\s+EXISTS\s+)?(' + NAME + r')', re.I)
# A trigger attached: its name, its table and the function it runs.
TRIGGER_DEF = re.compile(r'\bCREATE\s+(?:OR\s+REPLACE\s+)?(?:CONSTRAINT\s+)?TRIGGER\s+(' + NAME + r')\s+'
                         r'(?:BEFORE|AFTER|INSTEAD\s+OF)\b.*?\bON\s+(?:ONLY\s+)?(' + NAME + r')\s'
                         r'.*?\bEXECUTE\s+(?:FUNCTION|PROCEDURE)\s+(' + NAME + r')', re.S | re.I)


def table_name(name):
    """A table's name as written() reads it: without the schema public."""
    parts = [p[1:-1].replace('""', '"') if p.startswith('"') else p.lower() for p in PART_RE.findall(name)]
    if len(parts) == 2 and parts[0] == 'public':
        parts = parts[1:]
    return '.'.join(parts)


def function_name(name):
    parts = [p[1:-1].replace('""', '"') if p.startswith('"') else p.lower() for p in PART_RE.findall(name)]
    return parts[-1]


def up_section(text):
    return re.split(r'^--\s*\+goose\s+Down\b.*$', text, maxsplit=1, flags=re.M)[0]


def migration_functions(src):
    """{function: (migration file, body)} of the functions the migrations
    leave defined, each by its last definition."""
    folder = os.path.join(src, MIGRATIONS, 'sql')
    defined = {}
    if not os.path.isdir(folder):
        return defined
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.sql'):
            continue
        text = statement_text_of(up_section(open(os.path.join(folder, name), encoding='utf-8', errors='replace').read()))
        events = [(m.start(), 'def', function_name(m.group(1)), m.group(3)) for m in FUNCTION_DEF.finditer(text)]
        events += [(m.start(), 'drop', function_name(m.group(1)), None) for m in FUNCTION_DROP.finditer(text)]
        for _, what, fn, body in sorted(events, key=lambda e: e[0]):
            if what == 'def':
                defined[fn] = (name, body)
            else:
                defined.pop(fn, None)
    return defined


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
    functions = {}
    for n, words in s['functions']:
        if len(words) < 3 or '/' not in words[1]:
            raise OrderError(f'{path}:{n}: a function is "function package reason" (the package from src/)')
        functions[words[0].lower()] = words[1]
    triggers = {}
    for n, words in s['triggers']:
        if len(words) < 4 or '/' not in words[2]:
            raise OrderError(f'{path}:{n}: a trigger is "trigger table package reason" (the package from src/)')
        triggers[(words[0].lower(), words[1].lower())] = words[2]
    areas = {words[0] for _, words in s['areas']}
    return services, shared, areas, functions, triggers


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


def statement_text_of(text):
    return '\n'.join(l.split('--', 1)[0] for l in text.splitlines())


def statement_text(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return statement_text_of(f.read())


RAW_OPEN = re.compile(r'(?:u8|[uUL])?R"([^()\\\s]{0,16})\(')
ESCAPE = re.compile(r'\\(.)', re.S)


def cc_literals(text):
    """The string literals of a C++ source, adjacent ones joined ("UPDATE " "x"),
    each group a statement of its own; comments and character literals skipped."""
    groups, current, i, n = [], [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
            continue
        if text.startswith('/*', i):
            j = text.find('*/', i + 2)
            i = n if j < 0 else j + 2
            continue
        raw = RAW_OPEN.match(text, i) if c in 'uULR' else None
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            end = ')' + raw.group(1) + '"'
            j = text.find(end, raw.end())
            j = n if j < 0 else j
            current.append(text[raw.end():j])
            i = j + len(end)
            continue
        if c == '"' or (c == "'" and not (i and text[i - 1].isalnum())):  # 1'000 is a number
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            if c == '"':
                current.append(ESCAPE.sub(r'\1', text[i + 1:j]))
            i = j + 1
            continue
        if not c.isspace() and current:
            groups.append(''.join(current))
            current = []
        i += 1
    if current:
        groups.append(''.join(current))
    return '\n;\n'.join(groups)


def written_tables(text, cc):
    """The tables the statements in text write."""
    text = (CC_NOT_A_WRITE if cc else SQL_NOT_A_WRITE).sub(' ', text)
    for m in (CC_WRITE if cc else SQL_WRITE).finditer(text):
        for name in re.split(r'\s*,\s*', m.group(1) or m.group(2)):
            parts = [p[1:-1].replace('""', '"') if p.startswith('"') else p.lower()
                     for p in PART_RE.findall(name) if p.upper() != 'ONLY' or p.startswith('"')]
            if len(parts) == 2 and parts[0] == 'public':
                parts = parts[1:]
            yield '.'.join(parts)


QUERIES = r'(?:\b\w+\s*::\s*)*\bsql\s*::\s*Queries\b'
# A statement named through the class: &sql::Queries::GetX.
STATEMENT_MEMBER = re.compile(QUERIES + r'\s*::\s*([A-Z]\w*)')
# A query object built and called at once: sql::Queries(db).GetX(...).
STATEMENT_TEMPORARY = re.compile(QUERIES + r'\s*[({](?:[^(){}]|\([^()]*\))*[)}]\s*\.\s*([A-Z]\w*)\s*\(')
# A query object declared (const sql::Queries q(db);) or taken
# (const sql::Queries& q): its name.
QUERIES_OBJECT = re.compile(QUERIES + r'\s*&?\s*([a-z_]\w*)\s*[({;=,)]')
# A query object built (sql::Queries(db), const sql::Queries q(db)), whatever
# is done with it.
QUERIES_BUILT = re.compile(QUERIES + r'\s*(?:[a-z_]\w*\s*)?[({]')


def strip_comments(text):
    """C++ source with its comments blanked and its string literals emptied,
    the line breaks kept."""
    out = re.sub(r'//[^\n]*|/\*.*?\*/|"(?:[^"\\\n]|\\.)*"',
                 lambda m: '""' if m.group(0).startswith('"') else re.sub(r'[^\n]', ' ', m.group(0)),
                 text, flags=re.S)
    return out


def adapter_statements(text):
    """(line, statement, how) for each statement an adapter's source runs
    through a package's query object, and each query object it builds."""
    code = strip_comments(text)
    line = lambda pos: code.count('\n', 0, pos) + 1
    found = []
    for m in STATEMENT_MEMBER.finditer(code):
        found.append((line(m.start()), m.group(1), 'names'))
    for m in STATEMENT_TEMPORARY.finditer(code):
        found.append((line(m.start()), m.group(1), 'calls'))
    names = {m.group(1) for m in QUERIES_OBJECT.finditer(code)}
    for name in sorted(names):
        for m in re.finditer(rf'(?<![\w.>:]){re.escape(name)}\s*\.\s*([A-Z]\w*)\s*\(', code):
            found.append((line(m.start()), m.group(1), 'calls'))
    called = {n for n, _, _ in found}
    for m in QUERIES_BUILT.finditer(code):
        if line(m.start()) not in called and not STATEMENT_TEMPORARY.match(code, m.start()):
            found.append((line(m.start()), None, 'builds'))
    return sorted(set(found), key=lambda x: (x[0], x[1] or '', x[2]))


def adapter_sources(src):
    """(rel, path, domain) of each source at a domain's top."""
    for rel, path in sources(src):
        parts = rel.split('/')
        if parts[0] == 'domains' and len(parts) == 3 and rel.endswith(('.h', '.cc')):
            yield rel, path, parts[1]


def adapter_breaches(src, services):
    found = []
    for rel, path, domain in adapter_sources(src):
        if domain in services:
            continue
        with open(path, encoding='utf-8', errors='replace') as f:
            runs = adapter_statements(f.read())
        for n, statement, how in runs:
            if statement is None:
                found.append(f'src/{rel}:{n}: an adapter builds a query object; '
                             f'it calls its store\'s functions')
            else:
                found.append(f'src/{rel}:{n}: an adapter {how} statement {statement}; '
                             f'it calls its store\'s functions')
    return found


def included(src, rel, areas):
    """(line, path from src/) for each include of ours in the file rel."""
    path = os.path.join(src, rel)
    if not os.path.isfile(path):
        return []
    out = []
    with open(path, encoding='utf-8', errors='replace') as f:
        for n, line in enumerate(f, 1):
            m = ANY_INCLUDE.match(line)
            target = m and resolve(src, rel, m.group(1) or m.group(2), m.group(1) is not None, areas)
            if target:
                out.append((n, target))
    return out


def forbidden_chain(src, header, areas, memo):
    """The includes from header down to the first generated API or frame
    header it brings in ([header, ..., forbidden]); None when it brings in
    neither. Headers are visited once (memo)."""
    if header.startswith(FORBIDDEN):
        return [header]
    if header in memo:
        return memo[header]
    memo[header] = None  # a cycle of includes brings in nothing new
    for _, target in included(src, header, areas):
        chain = forbidden_chain(src, target, areas, memo)
        if chain:
            memo[header] = [header] + chain
            break
    return memo[header]


def trigger_breaches(attached, writers, triggers):
    """The triggers the definitions attach to a table their package does not
    write and [triggers] does not name, and the lines of [triggers] that name
    no such trigger. attached: (package, file, trigger, table, function)."""
    found, seen = [], {}
    for package, rel, trigger, table, fn in attached:
        seen[(trigger, table)] = package
        if package in writers.get(table, ()):
            continue
        if triggers.get((trigger, table)) == package:
            continue
        others = sorted(writers.get(table, ()))
        who = f'which {", ".join(others)} {"writes" if len(others) == 1 else "write"}' if others \
            else 'which no package writes'
        found.append(f'src/{rel}: trigger {trigger} runs {package}\'s function {fn} on table {table}, {who}; '
                     f'[triggers] names it with why, or the table\'s package attaches it')
    for (trigger, table), package in sorted(triggers.items()):
        if (trigger, table) not in seen:
            found.append(f'[triggers] names {trigger} on {table}, which no package\'s definitions attach')
        elif seen[(trigger, table)] != package:
            found.append(f'[triggers] names {trigger} on {table} for {package}, '
                         f'but {seen[(trigger, table)]} attaches it')
        elif package in writers.get(table, ()):
            found.append(f'[triggers] names {trigger} on {table}, a table its package {package} writes itself')
    return found


def breaches(src, services, shared, areas, functions, triggers):
    found = []
    writers = collections.defaultdict(set)
    memo = {}
    owned = set()  # the functions the packages' definitions define
    attached = []  # (package, file, trigger, table, function) of the definitions' triggers
    for rel, path in sources(src):
        parts = rel.split('/')
        if rel.endswith(('.h', '.cc')) and store_package(rel):
            for n, target in included(src, rel, areas):
                if target.startswith(FORBIDDEN):
                    found.append(f'src/{rel}:{n}: a store or service package includes "{target}"')
                elif chain := forbidden_chain(src, target, areas, memo):
                    found.append(f'src/{rel}:{n}: a store or service package includes "{target}", '
                                 f'which brings in "{chain[-1]}" ({" -> ".join(chain)})')
        if rel.endswith('.sql') and len(parts) >= 3 and parts[-2] == DEFINITIONS and parts[-3] == 'sql':
            package = '/'.join(parts[:-3])
            text = statement_text(path)
            owned.update(function_name(m.group(1)) for m in FUNCTION_DEF.finditer(text))
            for m in TRIGGER_DEF.finditer(text):
                attached.append((package, rel, function_name(m.group(1)), table_name(m.group(2)),
                                 function_name(m.group(3))))
            for table in written_tables(text, cc=False):
                writers[table].add(package)
        elif rel.endswith('.sql') and len(parts) >= 2 and parts[-2] == 'sql':
            package = '/'.join(parts[:-2])
            if package == MIGRATIONS or package.startswith(MIGRATIONS + '/'):
                continue
            if parts[0] == 'domains' and len(parts) == 4 and parts[1] not in services:
                found.append(f'src/{rel}: the adapters of domain {parts[1]} own statements; '
                             f'they belong to one of its store packages')
            for table in written_tables(statement_text(path), cc=False):
                writers[table].add(package)
        elif rel.endswith(('.h', '.cc')):
            package = '/'.join(parts[:-2] if len(parts) >= 2 and parts[-2] == 'sql' else parts[:-1])
            if package == MIGRATIONS or package.startswith(MIGRATIONS + '/'):
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                for table in written_tables(cc_literals(f.read()), cc=True):
                    writers[table].add(package)
    defined = migration_functions(src)
    for fn, (migration, body) in sorted(defined.items()):
        if fn in owned:
            continue
        tables = sorted(set(written_tables(body, cc=False)))
        if not tables:
            continue
        if fn not in functions:
            found.append(f'src/{MIGRATIONS}/sql/{migration}: function {fn} writes {", ".join(tables)} '
                         f'and has no owner; [functions] names its package, or the package defines it')
            continue
        for table in tables:
            writers[table].add(functions[fn])
    for fn in sorted(functions):
        if fn not in defined and fn not in owned:
            found.append(f'[functions] names {fn}, which no migration defines')
        elif fn in owned:
            found.append(f'[functions] names {fn}, which a package\'s definitions define')
    found += trigger_breaches(attached, writers, triggers)
    found += adapter_breaches(src, services)
    for table, packages in sorted(writers.items()):
        if len(packages) > 1 and shared.get(table) != packages:
            found.append(f'table {table} is written by {len(packages)} packages: {", ".join(sorted(packages))}; '
                         f'one owns it, the others call its functions')
    return found


def main(argv):
    setting = setup(__doc__, argv, read_rules, '--adapter-statements')
    if setting is None:
        return 2
    args, (services, shared, areas, functions, triggers), src = setting
    if args.adapter_statements:
        files, total = set(), 0
        for rel, path, domain in adapter_sources(src):
            with open(path, encoding='utf-8', errors='replace') as f:
                runs = [r for r in adapter_statements(f.read()) if r[1] is not None]
            mark = ' (service)' if domain in services else ''
            for n, statement, how in runs:
                print(f'src/{rel}:{n}: {how} {statement}{mark}')
            if runs and not mark:
                files.add(rel)
                total += len(runs)
        print(f'{total} statement use(s) in {len(files)} adapter file(s) of '
              f'{len({f.split("/")[1] for f in files})} domain(s), services aside')
        return 0
    found = breaches(src, services, shared, areas, functions, triggers)
    for line in found:
        print(line)
    if found:
        print(f'{len(found)} shape error(s); the exceptions are in {args.order}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
