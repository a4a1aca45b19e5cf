#!/usr/bin/env python3
"""Generates the typed query package from statement files (see docs/queries.md).

usage: sqlgen.py --out DIR --namespace NS --include PREFIX [--import NS,PREFIX,FILE.sql]... FILE.sql...

Writes DIR/queries.h (records and the Queries class) with DIR/queries.cc (the
class's own members), DIR/catalog.h and
DIR/catalog.cc (every statement and model with its annotated types, for the
describe check), DIR/models.cc (model scanners) and DIR/q_<file>.cc per
statement file. Files whose content is unchanged are not rewritten.

An --import names a statement file of another package (its namespace and
header prefix): its row models may be returned by this package's statements,
which then use that package's records and scanners.
"""
import argparse
import os
import re
import sys

# annotation -> (C++ type, C++ nullable type, codec, describe class)
_T = {
    'text': ('std::string', 'std::optional<std::string>', 'Text', 'text'),
    'uuid': ('std::string', 'std::optional<std::string>', 'Text', 'text'),
    'jsonb': ('std::string', 'std::optional<std::string>', 'Text', 'text'),
    'numeric': ('std::string', 'std::optional<std::string>', 'Text', 'text'),
    'time': ('std::string', 'std::optional<std::string>', 'Text', 'text'),
    'bigint': ('int64_t', 'std::optional<int64_t>', 'Int64', 'int64'),
    'integer': ('int32_t', 'std::optional<int32_t>', 'Int32', 'int32'),
    'boolean': ('bool', 'std::optional<bool>', 'Bool', 'bool'),
    'timestamptz': ('::daze::SysTime', 'std::optional<::daze::SysTime>', 'Timestamp', 'timestamp'),
    'date': ('::daze::Date', 'std::optional<::daze::Date>', 'Date', 'date'),
    'bytea': ('std::string', 'std::optional<std::string>', 'Bytea', 'bytea'),
    'float8': ('double', 'std::optional<double>', 'Float8', 'float8'),
    'text[]': ('std::vector<std::string>', 'std::vector<std::string>', 'TextArray', 'textarray'),
    'uuid[]': ('std::vector<std::string>', 'std::vector<std::string>', 'TextArray', 'textarray'),
    'any': ('std::optional<std::string>', 'std::optional<std::string>', 'Any', 'any'),
}
_ALIASES = {
    'varchar': 'text', 'json': 'jsonb', 'int8': 'bigint', 'bigserial': 'bigint',
    'int': 'integer', 'int4': 'integer', 'smallint': 'integer', 'int2': 'integer',
    'bool': 'boolean', 'double': 'float8', 'claim_set': 'text[]', 'varchar[]': 'text[]',
    # the schema's text domains
    'oauth_provider': 'text', 'day_kind': 'text', 'doc_type': 'text', 'template_doc_type': 'text',
    'billing_kind': 'text', 'tax_category': 'text', 'number_range_kind': 'text',
    'language_code': 'text', 'country_code': 'text', 'worktime_reduction': 'text',
    'mail_identity_kind': 'text', 'mail_provider': 'text', 'mail_subject_kind': 'text',
}
_KINDS = ('one', 'many', 'exec', 'execrows')
_CXX_KEYWORDS = set('''alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast continue
co_await co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
nullptr operator or or_eq private protected public register reinterpret_cast requires return short
signed sizeof static static_assert static_cast struct switch template this thread_local throw true
try typedef typeid typename union unsigned using virtual void volatile wchar_t while xor xor_eq
ctx args arg row rows err q r res list v e'''.split())


class GenError(Exception):
    pass


def camel(name):
    """Column name to field/record name: project_id -> ProjectID."""
    out = []
    for w in name.split('_'):
        if not w:
            continue
        if w == 'id':
            out.append('ID')
        elif w == 'ids':
            out.append('Ids')
        else:
            out.append(w[0].upper() + w[1:])
    return ''.join(out)


def field_name(raw):
    if raw[0].isupper():
        return raw
    return camel(raw)


def arg_name(name):
    s = re.sub(r'(?<=[a-z0-9])([A-Z])', r'_\1', name).lower()
    s = re.sub(r'[^a-z0-9_]', '_', s)
    if s in _CXX_KEYWORDS:
        s += '_'
    return s


class Field:
    def __init__(self, name, typ, nullable, where):
        self.name = name
        self.type = typ
        self.nullable = nullable
        self.where = where

    @property
    def cxx(self):
        t = _T[self.type]
        return t[1] if self.nullable else t[0]

    @property
    def codec(self):
        return _T[self.type][2]

    @property
    def cls(self):
        return _T[self.type][3]

    @property
    def by_value(self):
        return self.cxx in ('int64_t', 'int32_t', 'bool', 'double', '::daze::SysTime', '::daze::Date')


_FIELD = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)\s+([a-z_][a-z0-9_]*(?:\[\])?)(\?)?')


def is_field_line(text):
    items = [i.strip() for i in text.split(',')]
    items = [i for i in items if i]
    def known(item):
        m = _FIELD.fullmatch(item)
        return m and _ALIASES.get(m.group(2), m.group(2)) in _T
    return bool(items) and all(known(i) for i in items)


def parse_fields(text, where):
    fields = []
    for item in re.split(r'[,\n]', text):
        item = item.strip()
        if not item:
            continue
        m = _FIELD.fullmatch(item)
        if not m:
            raise GenError(f'{where}: bad field {item!r} (want "Name type" or "Name type?")')
        typ = _ALIASES.get(m.group(2), m.group(2))
        if typ not in _T:
            raise GenError(f'{where}: unknown type {m.group(2)!r} (see docs/queries.md)')
        fields.append(Field(field_name(m.group(1)), typ, bool(m.group(3)), where))
    seen = set()
    for f in fields:
        if f.name in seen:
            raise GenError(f'{where}: field {f.name} appears twice')
        seen.add(f.name)
    return fields


class Statement:
    def __init__(self, name, kind, where, area):
        self.name = name
        self.kind = kind
        self.where = where
        self.area = area
        self.params = []
        self.returns = None  # list of Field, or model name
        self.returns_model = None
        self.sql_lines = []
        self.sql = ''
        self.custom_plan = False


class Model:
    def __init__(self, table, where):
        self.table = table
        self.name = camel(table)
        self.where = where
        self.fields = []
        self.ns = None  # the namespace of another package that declares it
        self.include = None

    @property
    def cxx(self):
        return f'::{self.ns}::{self.name}' if self.ns else self.name

    @property
    def scan(self):
        return f'::{self.ns}::detail::Scan' if self.ns else 'detail::Scan'


_DIRECTIVE = re.compile(r'^--\s*(name|params|returns|model|plan):\s*(.*?)\s*$')


def parse_file(path, statements, models):
    area = os.path.splitext(os.path.basename(path))[0]
    with open(path, encoding='utf-8') as f:
        lines = [l.rstrip('\r') for l in f.read().split('\n')]
    cur = None  # Statement or Model being filled
    list_target = None  # (object, attribute, where) collecting a field list
    list_text = []

    def flush_list():
        nonlocal list_target, list_text
        if list_target is not None:
            obj, attr, where = list_target
            setattr(obj, attr, parse_fields('\n'.join(list_text), where))
        list_target = None
        list_text = []

    for i, line in enumerate(lines, 1):
        where = f'{path}:{i}'
        m = _DIRECTIVE.match(line)
        if m:
            flush_list()
            key, rest = m.group(1), m.group(2)
            if key == 'name':
                mm = re.fullmatch(r'([A-Z][A-Za-z0-9]*)\s+:(\w+)', rest)
                if not mm or mm.group(2) not in _KINDS:
                    raise GenError(f'{where}: want "-- name: <Name> :one|:many|:exec|:execrows"')
                cur = Statement(mm.group(1), mm.group(2), where, area)
                statements.append(cur)
            elif key == 'model':
                if not re.fullmatch(r'[a-z_][a-z0-9_]*', rest):
                    raise GenError(f'{where}: want "-- model: <table_or_view>"')
                cur = Model(rest, where)
                models.append(cur)
                list_target, list_text = (cur, 'fields', where), []
            elif key == 'plan':
                if not isinstance(cur, Statement) or cur.sql_lines or rest != 'custom':
                    raise GenError(f'{where}: want "-- plan: custom" right after "-- name:"')
                cur.custom_plan = True
            elif key in ('params', 'returns'):
                if not isinstance(cur, Statement) or cur.sql_lines:
                    raise GenError(f'{where}: "-- {key}:" belongs right after "-- name:"')
                if key == 'returns' and re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', rest):
                    cur.returns_model = rest if rest[0].isupper() else camel(rest)
                else:
                    list_target, list_text = (cur, key, where), [rest]
            continue
        if list_target is not None:
            # A comment line continues the list only when it reads as fields;
            # any other comment ends the list and belongs to the SQL.
            if line.startswith('--') and is_field_line(line[2:]):
                list_text.append(line[2:])
                continue
            flush_list()
        if isinstance(cur, Statement):
            cur.sql_lines.append(line)
        elif isinstance(cur, Model):
            if line.strip() and not line.strip().startswith('--'):
                raise GenError(f'{where}: SQL after a model declaration without "-- name:"')
        elif line.strip() and not line.strip().startswith('--'):
            raise GenError(f'{where}: SQL before the first "-- name:"')
    flush_list()


def finish(statements, models, imported=()):
    by_model = {}
    for m in list(imported) + list(models):
        if not m.fields:
            raise GenError(f'{m.where}: model {m.table} has no fields')
        if m.name in by_model:
            raise GenError(f'{m.where}: model {m.table} declared twice (also {by_model[m.name].where})')
        by_model[m.name] = m
        for f in m.fields:
            if f.type == 'any':
                raise GenError(f'{f.where}: model {m.table}: column {f.name} is "any", which only a parameter may be')
    names = {}
    for s in statements:
        if len(s.name) > 63:
            raise GenError(f'{s.where}: statement name {s.name} is longer than 63 bytes')
        if s.name in names:
            raise GenError(f'{s.where}: statement {s.name} declared twice (also {names[s.name].where})')
        names[s.name] = s
        if s.name in by_model or s.name + 'Row' in by_model or s.name + 'Params' in by_model:
            raise GenError(f'{s.where}: statement {s.name} clashes with a model name')
        lines = list(s.sql_lines)
        # Comments after the statement belong to the next one.
        while lines and (not lines[-1].strip() or lines[-1].lstrip().startswith('--')):
            lines.pop()
        sql = '\n'.join(lines).strip()
        if sql.endswith(';'):
            sql = sql[:-1].rstrip()
        if not sql:
            raise GenError(f'{s.where}: statement {s.name} has no SQL')
        s.sql = sql
        used = {int(n) for n in re.findall(r'\$(\d+)', strip_literals(sql))}
        n = len(s.params)
        if used != set(range(1, n + 1)):
            raise GenError(f'{s.where}: {s.name}: placeholders {sorted(used)} do not match the {n} params')
        if s.kind in ('one', 'many'):
            if s.returns_model:
                if s.returns_model not in by_model:
                    raise GenError(f'{s.where}: {s.name}: unknown model {s.returns_model}')
            elif not s.returns:
                raise GenError(f'{s.where}: {s.name} :{s.kind} needs "-- returns:"')
            for f in s.returns or []:
                if f.type == 'any':
                    raise GenError(f'{f.where}: {s.name}: column {f.name} is "any", which only a parameter may be')
        elif s.returns or s.returns_model:
            raise GenError(f'{s.where}: {s.name} :{s.kind} returns nothing; drop "-- returns:"')
    return by_model


def strip_literals(sql):
    """SQL without comments and quoted texts, for finding placeholders."""
    sql = re.sub(r'--[^\n]*', ' ', sql)
    sql = re.sub(r"'(?:[^']|'')*'", "''", sql)
    sql = re.sub(r'\$([A-Za-z_]\w*)?\$.*?\$\1\$', ' ', sql, flags=re.S)
    return sql


def cxx_string(s):
    """A C++ raw string literal of s."""
    delim = 'q'
    while ')' + delim + '"' in s:
        delim += 'q'
    return 'R"' + delim + '(' + s + ')' + delim + '"'


def result_type(s, by_model):
    if s.returns_model:
        return by_model[s.returns_model].cxx
    if len(s.returns) == 1:
        return s.returns[0].cxx
    return s.name + 'Row'


def signature(s, by_model, qualified):
    prefix = 'Queries::' if qualified else ''
    if s.kind == 'one':
        ret = f'::daze::Result<{result_type(s, by_model)}>'
    elif s.kind == 'many':
        ret = f'::daze::Result<std::vector<{result_type(s, by_model)}>>'
    elif s.kind == 'exec':
        ret = '::daze::Error'
    else:
        ret = '::daze::Result<int64_t>'
    args = ['const ::daze::Context& ctx']
    if len(s.params) == 1:
        p = s.params[0]
        args.append(f'{p.cxx} {arg_name(p.name)}' if p.by_value else f'const {p.cxx}& {arg_name(p.name)}')
    elif len(s.params) > 1:
        args.append(f'const {s.name}Params& arg')
    return f'{ret} {prefix}{s.name}({", ".join(args)}) const'


def struct(name, fields, comment):
    out = [f'// {comment}', f'struct {name} {{']
    for f in fields:
        init = '{}' if f.cxx in ('int64_t', 'int32_t', 'bool', 'double', '::daze::SysTime', '::daze::Date') else ''
        out.append(f'  {f.cxx} {f.name}{init};')
    out.append(f'  bool operator==(const {name}&) const = default;')
    out.append('};')
    return '\n'.join(out)


def scan_lines(fields, target, indent):
    out = []
    for i, f in enumerate(fields):
        out.append(f'{indent}if (::daze::Error e = ::daze::dbx::Dec{f.codec}(r, {i}, &{target}{f.name})) return e;')
    return out


def gen(statements, models, by_model, ns, include, areas=()):
    files = {}
    used = sorted({by_model[s.returns_model].include for s in statements
                   if s.returns_model and by_model[s.returns_model].ns})
    h = ['// Generated by tools/sqlgen from the statement files. Do not edit.',
         '#pragma once', '', '#include <cstdint>', '#include <optional>', '#include <string>',
         '#include <vector>', '', '#include "base/core/context.h"', '#include "base/core/error.h"',
         '#include "base/core/text.h"', '#include "data/dbx/dbx.h"']
    h += [f'#include "{u}/queries.h"' for u in used]
    h += ['', f'namespace {ns} {{', '']
    for m in models:
        h.append(struct(m.name, m.fields, f'Row model of {m.table}.'))
        h.append('')
    for s in statements:
        if len(s.params) > 1:
            h.append(struct(s.name + 'Params', s.params, f'Parameters of {s.name}.'))
            h.append('')
        if s.returns and len(s.returns) > 1:
            h.append(struct(s.name + 'Row', s.returns, f'A row of {s.name}.'))
            h.append('')
    h += ['// The typed statements over a pool or a transaction. Holds nothing but',
          '// the DBTX it runs on; copy freely.',
          'class Queries {', ' public:',
          '  explicit Queries(::daze::dbx::DBTX& db) : db_(&db) {}',
          '  // A query object bound to the transaction; this one stays as it is.',
          '  Queries WithTx(::daze::dbx::Tx& tx) const;',
          '  ::daze::dbx::DBTX& db() const { return *db_; }', '']
    area = None
    for s in sorted(statements, key=lambda s: (s.area, s.where_line)):
        if s.area != area:
            area = s.area
            h.append(f'  // {area}')
        h.append(f'  {signature(s, by_model, False)};')
    h += ['', ' private:', '  ::daze::dbx::DBTX* db_;', '};', '',
          'inline Queries New(::daze::dbx::DBTX& db) { return Queries(db); }', '',
          f'}}  // namespace {ns}', '']
    files['queries.h'] = '\n'.join(h)

    # Model scanners, shared by all areas.
    sh = ['// Generated by tools/sqlgen. Internal to the query package.', '#pragma once', '',
          f'#include "{include}/queries.h"', '', f'namespace {ns}::detail {{', '']
    mc = ['// Generated by tools/sqlgen. Do not edit.', f'#include "{include}/scan.h"', '',
          '#include "data/dbx/codec.h"', '', f'namespace {ns}::detail {{', '']
    for m in models:
        sh.append(f'::daze::Error Scan(const ::daze::dbx::Rows& r, {m.name}* out);')
        mc.append(f'::daze::Error Scan(const ::daze::dbx::Rows& r, {m.name}* out) {{')
        mc += scan_lines(m.fields, 'out->', '  ')
        mc += ['  return {};', '}', '']
    sh += ['', f'}}  // namespace {ns}::detail', '']
    mc += [f'}}  // namespace {ns}::detail', '']
    files['scan.h'] = '\n'.join(sh)
    files['models.cc'] = '\n'.join(mc)

    # One source per statement file, also for a file that only declares models.
    areas = sorted(set(areas) | {s.area for s in statements})
    for a in areas:
        c = ['// Generated by tools/sqlgen. Do not edit.', f'#include "{include}/queries.h"', '',
             '#include <array>', '', '#include "base/core/errors.h"', '#include "data/dbx/codec.h"',
             f'#include "{include}/scan.h"']
        c += [f'#include "{u}/scan.h"' for u in sorted({by_model[s.returns_model].include for s in statements
                                                         if s.area == a and s.returns_model
                                                         and by_model[s.returns_model].ns})]
        c += ['', f'namespace {ns} {{', '']
        for s in [s for s in statements if s.area == a]:
            c += gen_method(s, by_model)
        c += [f'}}  // namespace {ns}', '']
        files[f'q_{a}.cc'] = '\n'.join(c)
    files['queries.cc'] = '\n'.join(['// Generated by tools/sqlgen. Do not edit.', f'#include "{include}/queries.h"', '',
                                    f'namespace {ns} {{', '',
                                    'Queries Queries::WithTx(::daze::dbx::Tx& tx) const { return Queries(tx); }', '',
                                    f'}}  // namespace {ns}', ''])

    # Catalog for the describe check.
    ch = ['// Generated by tools/sqlgen: every statement and model with its annotations.',
          '#pragma once', '', '#include <vector>', '', '#include "data/dbx/catalog.h"', '',
          f'namespace {ns} {{', '',
          'const std::vector<::daze::dbx::CatalogStatement>& CatalogStatements();',
          'const std::vector<::daze::dbx::CatalogModel>& CatalogModels();', '',
          f'}}  // namespace {ns}', '']
    files['catalog.h'] = '\n'.join(ch)

    # The catalog is constant data (one field table, one row per statement
    # and model) turned into the vectors at first use: a large initializer of
    # nested vectors is slow to compile.
    fields = []

    def span(fs):
        first = len(fields)
        for f in fs:
            fields.append(f'    {{"{f.name}", "{f.type}", "{f.cls}", {"true" if f.nullable else "false"}}},')
        return f'{first}, {len(fs)}'

    st_rows, model_rows = [], []
    for s in statements:
        cols = by_model[s.returns_model].fields if s.returns_model else (s.returns or [])
        st_rows.append(f'    {{"{s.name}", "{s.kind}", "{rel(s.where)}", {cxx_string(sent_sql(s))}, '
                       f'{span(s.params)}, {span(cols)}}},')
    for m in models:
        model_rows.append(f'    {{"{m.name}", "{m.table}", "{rel(m.where)}", {span(m.fields)}}},')
    cc = ['// Generated by tools/sqlgen. Do not edit.', f'#include "{include}/catalog.h"', '',
          '#include <cstddef>', '#include <string_view>', '', f'namespace {ns} {{', '', 'namespace {', '',
          'constexpr ::daze::dbx::CatalogField kFields[] = {']
    cc += fields or ['    {"", "", "", false},']
    cc += ['};', '',
           'struct StatementRow {',
           '  std::string_view name, kind, where, sql;',
           '  size_t params, nparams, columns, ncolumns;',
           '};', '',
           'struct ModelRow {',
           '  std::string_view name, table, where;',
           '  size_t columns, ncolumns;',
           '};', '',
           'constexpr StatementRow kStatements[] = {']
    cc += st_rows or ['    {"", "", "", "", 0, 0, 0, 0},']
    cc += ['};', '', 'constexpr ModelRow kModels[] = {']
    cc += model_rows or ['    {"", "", "", 0, 0},']
    cc += ['};', '',
           'std::vector<::daze::dbx::CatalogField> Fields(size_t first, size_t n) {',
           '  return {kFields + first, kFields + first + n};',
           '}', '',
           '}  // namespace', '',
           'const std::vector<::daze::dbx::CatalogStatement>& CatalogStatements() {',
           '  static const std::vector<::daze::dbx::CatalogStatement> all = [] {',
           '    std::vector<::daze::dbx::CatalogStatement> out;',
           f'    for (size_t i = 0; i != {len(st_rows)}; i++) {{',
           '      const StatementRow& r = kStatements[i];',
           '      out.push_back({r.name, r.kind, r.where, r.sql, Fields(r.params, r.nparams), Fields(r.columns, r.ncolumns)});',
           '    }',
           '    return out;',
           '  }();',
           '  return all;',
           '}', '',
           'const std::vector<::daze::dbx::CatalogModel>& CatalogModels() {',
           '  static const std::vector<::daze::dbx::CatalogModel> all = [] {',
           '    std::vector<::daze::dbx::CatalogModel> out;',
           f'    for (size_t i = 0; i != {len(model_rows)}; i++) {{',
           '      const ModelRow& r = kModels[i];',
           '      out.push_back({r.name, r.table, r.where, Fields(r.columns, r.ncolumns)});',
           '    }',
           '    return out;',
           '  }();',
           '  return all;',
           '}', '', f'}}  // namespace {ns}', '']
    files['catalog.cc'] = '\n'.join(cc)
    return files


def rel(where):
    return where.replace('\\', '/').split('/src/')[-1].split('/tests/')[-1]


def sent_sql(s):
    return f'-- name: {s.name} :{s.kind}\n{s.sql}'


def gen_method(s, by_model):
    custom = 'true' if s.custom_plan else 'false'
    out = [f'namespace {{',
           f'constexpr ::daze::dbx::Named k{s.name}{{"{s.name}", {cxx_string(sent_sql(s))}, {custom}}};',
           '}  // namespace', '']
    out.append(signature(s, by_model, True) + ' {')
    n = len(s.params)
    if n == 0:
        out.append('  std::span<const ::daze::dbx::Param> args;')
    elif n == 1:
        p = s.params[0]
        out.append(f'  std::array<::daze::dbx::Param, 1> args{{::daze::dbx::Enc{p.codec}({arg_name(p.name)})}};')
    else:
        out.append(f'  std::array<::daze::dbx::Param, {n}> args{{')
        for p in s.params:
            out.append(f'      ::daze::dbx::Enc{p.codec}(arg.{p.name}),')
        out.append('  };')
    if s.kind in ('exec', 'execrows'):
        out.append(f'  auto res = db_->Exec(ctx, k{s.name}, args);')
        if s.kind == 'exec':
            out.append('  return res.ok() ? ::daze::Error() : res.error();')
        else:
            out.append('  if (!res.ok()) return res.error();')
            out.append('  return *res;')
        out += ['}', '']
        return out
    rt = result_type(s, by_model)
    fields = by_model[s.returns_model].fields if s.returns_model else s.returns
    if s.returns_model:
        scan = [f'    if (::daze::Error e = {by_model[s.returns_model].scan}(r, &v)) return e;']
    elif len(fields) == 1:
        scan = [f'    if (::daze::Error e = ::daze::dbx::Dec{fields[0].codec}(r, 0, &v)) return e;']
    else:
        scan = scan_lines(fields, 'v.', '    ')
    if s.kind == 'one':
        out.append(f'  ::daze::dbx::Row row = db_->QueryRow(ctx, k{s.name}, args);')
        out.append('  if (row.Err()) return row.Err();')
        out.append('  const ::daze::dbx::Rows& r = row.rows();')
        out.append(f'  {rt} v{{}};')
        out.append('  {')
        out += scan
        out.append('  }')
        out.append('  return v;')
    else:
        out.append(f'  auto res = db_->Query(ctx, k{s.name}, args);')
        out.append('  if (!res.ok()) return res.error();')
        out.append('  ::daze::dbx::Rows& r = *res;')
        out.append(f'  std::vector<{rt}> list;')
        out.append('  list.reserve(static_cast<size_t>(r.Size()));')
        out.append('  while (r.Next()) {')
        out.append(f'    {rt} v{{}};')
        out += scan
        out.append('    list.push_back(std::move(v));')
        out.append('  }')
        out.append('  return list;')
    out += ['}', '']
    return out


def write_if_changed(path, content):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(content)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('--namespace', required=True)
    ap.add_argument('--include', default='db')
    ap.add_argument('--stamp')
    ap.add_argument('--import', dest='imports', action='append', default=[])
    ap.add_argument('files', nargs='*')
    a = ap.parse_args()
    statements, models, imported = [], [], []
    try:
        for spec in a.imports:
            parts = spec.split(',', 2)
            if len(parts) != 3:
                raise GenError(f'--import {spec!r}: want NS,PREFIX,FILE')
            theirs = []
            parse_file(parts[2], [], theirs)
            for m in theirs:
                m.ns, m.include = parts[0], parts[1]
            imported += theirs
        for path in sorted(a.files):
            parse_file(path, statements, models)
        for s in statements:
            s.where_line = int(s.where.rsplit(':', 1)[1])
        by_model = finish(statements, models, imported)
        files = gen(statements, models, by_model, a.namespace, a.include,
                    [os.path.splitext(os.path.basename(p))[0] for p in a.files])
    except GenError as e:
        print(f'sqlgen: {e}', file=sys.stderr)
        return 1
    os.makedirs(a.out, exist_ok=True)
    for name, content in files.items():
        write_if_changed(os.path.join(a.out, name), content)
    # Sources of statement files that are gone.
    for name in os.listdir(a.out):
        if name.startswith('q_') and name.endswith('.cc') and name not in files:
            os.remove(os.path.join(a.out, name))
    if a.stamp:
        with open(a.stamp, 'w') as f:
            f.write('')
    return 0


if __name__ == '__main__':
    sys.exit(main())
