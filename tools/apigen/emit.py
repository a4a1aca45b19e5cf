"""The C++ emitter of the contract generator (see docs/apicontract.md).

Writes, from the checked Contract:

  parts/<name>.h   one header per fragment; for a part (a fragment with
                   operations) the records and enumerations its operations
                   alone use, their parameter records, request objects and
                   response types, the part's server interface with the
                   macro declaring its operations, and their rows;
  shared.h         the records and enumerations no single part owns (used
                   by several parts, by none, or by the frame);
  servers.h        StrictServers with BindParts (the parts' interfaces only
                   declared) and the functions of the route table;
  api.h            every header above and StrictServerInterface, for the
                   code that serves or tests the whole contract;
  part_<name>.cc   one translation unit per fragment: the descriptors of the
                   schemas it defines, the rows of its operations (parameter
                   specs, body, gate, answers), their response writers and
                   the 501 defaults of its server interface;
  routes.cc        the route table in route order.

Everything generated is data and one-line definitions; the code that runs is
the runtime in src/api/apigen (runtime.h).
"""
import re

RT = '::daze::apigen'

# Names of the runtime and of the generated functions that a contract name
# must not take (they share the namespace of the shipped contract).
RESERVED = {
    'BodyKind', 'Bind', 'CleanPath', 'ContractText', 'Decode', 'DecodeFault', 'DecodeMode',
    'DecodeValue', 'Encode', 'EncodeValue', 'ErrorHandlerFunc', 'FieldDesc', 'FindOperation', 'Gate',
    'GetSwagger', 'HandlerWithOptions', 'InvalidParamFormatError', 'Kind', 'ListOf', 'LoadDocument',
    'MiddlewareFunc', 'Mount', 'NewStrictHandlerWithOptions', 'NotImplemented', 'Operation', 'OperationCall',
    'OptionalRecord', 'ParamSpec', 'ParamType', 'Place', 'Presence', 'ProblemOptions', 'ProblemResponse',
    'Record', 'RecordDesc', 'Reply', 'RequestObject', 'RequiredHeaderError', 'RequiredParamError',
    'ResetValue', 'Response', 'BindParts', 'ResponseInfo', 'Routes', 'RouterOptions', 'Serve', 'ServeRequest',
    'StrictHandler', 'StrictMiddleware', 'StrictOperationFunc', 'StrictOptions', 'StrictServerInterface', 'StrictServers',
    'TooManyValuesForParamError', 'TypeOps', 'WriteFileBody', 'WriteJSONBody', 'WriteProblemBody', 'Wrapper',
    'detail', 'ops', 'types',
}


class EmitError(Exception):
    """A name the C++ cannot take; `where` is (fragment, JSON pointer) of what
    was being written."""

    def __init__(self, where, message):
        super().__init__(f'{where[0]}: #{where[1]}: {message}')


def upper_first(s):
    return s[:1].upper() + s[1:]


def upper_words(s, drop=''):
    """The first letter and every letter after a hyphen in upper case, hyphens
    and the characters of `drop` removed."""
    out, up = [], True
    for c in s:
        if c in drop:
            continue
        if c == '-':
            up = True
            continue
        out.append(c.upper() if up else c)
        up = False
    return ''.join(out)


def media_suffix(media):
    if media == 'application/json':
        return 'JSON'
    if media == 'application/problem+json':
        return 'ApplicationProblemPlusJSON'
    return upper_words(media, '/')


def cstr(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


# ---------------------------------------------------------------------------
# Types


class T:
    """The C++ type of a value: kind text/int32/int64/number/bool/uuid/free/
    record/list; `name` of a record; `elem` of a list; `enum` naming the
    enumeration a text holds."""

    def __init__(self, kind, name=None, elem=None, enum=None):
        self.kind, self.name, self.elem, self.enum = kind, name, elem, enum

    def base(self, ns=''):
        """The C++ type; records and enumerations qualified with `ns` (a
        member may bear the name of its type)."""
        if self.kind == 'text' and self.enum:
            return f'{ns}{self.enum}'
        return {
            'text': 'std::string', 'int32': 'int32_t', 'int64': 'int64_t', 'number': 'double',
            'bool': 'bool', 'uuid': '::daze::ids::Uuid', 'free': '::daze::json::Value',
        }.get(self.kind) or (f'{ns}{self.name}' if self.kind == 'record' else f'std::vector<{self.elem.base(ns)}>')

    def decl(self, plain, ns=''):
        """The member type: plain, or able to hold none."""
        if self.kind == 'free':
            return self.base(ns)
        return self.base(ns) if plain else f'std::optional<{self.base(ns)}>'

    def key(self):
        return self.kind + ':' + (self.name or '') + (':' + self.elem.key() if self.elem else '')


SCALAR_OPS = {'text': 'Text', 'int32': 'Int32', 'int64': 'Int64', 'number': 'Number', 'bool': 'Bool',
              'uuid': 'Uuid'}


class Field:
    def __init__(self, key, member, presence, t):
        self.key, self.member, self.presence, self.t = key, member, presence, t

    @property
    def plain(self):
        # A list always can hold none: a required one unset is written null.
        return self.presence == 'kRequired' and self.t.kind != 'list'


class RecordDef:
    def __init__(self, name, origin):
        self.name = name
        self.origin = origin  # the fragment that defines it
        self.fields = []


class EnumDef:
    def __init__(self, name, values, constants):
        self.name, self.values, self.constants = name, values, constants


class Model:
    """What the emitter writes: records, enumerations and, per operation, its
    parameters, request object, body and response types."""

    def __init__(self, contract, fragment_of, fragments):
        self.c = contract
        self.fragment_of = fragment_of
        self.fragments = fragments
        self.records = {}  # name -> RecordDef, in discovery order
        self.enums = {}
        self.names = {}    # every generated identifier -> what it is
        self.made_by = {}  # record or enumeration first met in an operation -> its id
        self.op_id = None  # the operation being read
        self.where = (fragments[0] if fragments else '?', '')  # for refusals
        schemas = contract.schemas
        for name in schemas:
            s = contract.deref(schemas[name])
            frag = self.fragment_of(f'/components/schemas/{name}')
            self.where = (frag, f'/components/schemas/{name}')
            if self.is_record(s):
                self.record(name, s, frag)
            elif s.get('enum') is not None and s.get('type') == 'string':
                self.enum(name, s)
        self.ops = [self.operation(op) for op in contract.operations]
        self.parts = []  # the fragments with operations, in fragment order
        for frag in fragments:
            ops = sorted((o for o in self.ops if o['frag'] == frag), key=lambda o: o['id'])
            if not ops:
                continue
            words = [w for w in re.split(r'[^A-Za-z0-9]+', part_stem(frag)) if w]
            name = ''.join(upper_first(w) for w in words)
            self.where = (frag, '')
            if not name or not name[0].isalpha():
                raise EmitError(self.where, f'the part {part_stem(frag)!r} makes no C++ name')
            self.claim(name + 'Server', f'server interface of the part {part_stem(frag)}')
            part = {'frag': frag, 'index': len(self.parts), 'name': name, 'iface': name + 'Server',
                    'macro': '_'.join(w.upper() for w in words), 'ops': ops}
            for o in ops:
                o['part'] = part
            self.parts.append(part)
        self.part_by_name = {p['name']: p for p in self.parts}
        self.home = self.homes()

    def homes(self):
        """The part whose header holds each record and enumeration: the one part
        whose operations reach it (through parameters, bodies, answers and the
        members of records), else None for the shared header."""
        users = {}

        def reach(t, part):
            while t is not None and t.kind == 'list':
                t = t.elem
            if t is None:
                return
            if t.kind == 'text' and t.enum:
                users.setdefault(t.enum, set()).add(part)
            elif t.kind == 'record':
                seen = users.setdefault(t.name, set())
                if part not in seen:
                    seen.add(part)
                    for f in self.records[t.name].fields:
                        reach(f.t, part)

        by_id = {}
        for p in self.parts:
            for o in p['ops']:
                by_id[o['id']] = p['name']
                for _, _, type_name in o['params']:
                    while type_name.startswith('list of '):
                        type_name = type_name[len('list of '):]
                    if type_name in self.enums:
                        users.setdefault(type_name, set()).add(p['name'])
                if o['body']:
                    reach(o['body'][1], p['name'])
                for r in o['responses']:
                    reach(r['t'], p['name'])
        for name, op_id in self.made_by.items():
            if op_id in by_id:
                reach(T('record', name) if name in self.records else T('text', enum=name), by_id[op_id])
        home = {}
        for name in list(self.enums) + list(self.records):
            parts = users.get(name, set())
            home[name] = next(iter(parts)) if len(parts) == 1 else None
        return home

    def claim(self, name, what):
        if name in RESERVED:
            raise EmitError(self.where, f'{what} takes the name {name} of the runtime')
        if name in self.names and self.names[name] != what:
            raise EmitError(self.where, f'{what} has the name of {self.names[name]}')
        self.names[name] = what

    @staticmethod
    def is_record(s):
        return isinstance(s, dict) and (s.get('type') == 'object' and 'properties' in s or
                                        ('allOf' in s and len(s['allOf']) > 1) or
                                        ('allOf' in s and 'properties' in s))

    def enum(self, name, s):
        if name in self.enums:
            return
        self.claim(name, f'enumeration {name}')
        consts = self.c.enum_constants(name, s)
        for k in consts:
            self.claim(k, f'constant of {name}')
        vals = [v.text if hasattr(v, 'text') else v for v in s['enum']]
        self.enums[name] = EnumDef(name, vals, consts)
        if self.op_id:
            self.made_by[name] = self.op_id

    def record(self, name, s, frag):
        if name in self.records:
            return self.records[name]
        self.claim(name, f'record {name}')
        r = RecordDef(name, frag)
        self.records[name] = r
        if self.op_id:
            self.made_by[name] = self.op_id
        props, required = {}, set()

        def collect(s):
            s = self.c.deref(s)
            for part in s.get('allOf', []):
                collect(part)
            for k, v in s.get('properties', {}).items():
                props[k] = v
            required.update(s.get('required', []))

        collect(s)
        members = set()
        for key in sorted(props, key=lambda k: k.encode('utf-8')):
            ps = props[key]
            direct = self.c.deref(ps) if '$ref' in ps else ps
            read_only = bool(ps.get('readOnly') or direct.get('readOnly'))
            nullable = bool(ps.get('nullable') or direct.get('nullable'))
            if nullable:
                presence = 'kNullable'
            elif key in required:
                presence = 'kReadOnly' if read_only else 'kRequired'
            else:
                presence = 'kOptional'
            member = upper_first(key)
            if member in members:
                raise EmitError(self.where, f'record {name}: two members become {member}')
            members.add(member)
            r.fields.append(Field(key, member, presence, self.type_of(ps, name + member, frag)))
        return r

    def type_of(self, s, hint, frag):
        """The type of a value of schema `s`; inline records and enumerations
        are named `hint`."""
        if isinstance(s, dict) and '$ref' in s:
            name = self.c.ref_name(s)
            target = self.c.deref(s)
            if self.is_record(target):
                self.record(name, target, self.fragment_of(s['$ref'][1:]))
                return T('record', name)
            if target.get('enum') is not None and target.get('type') == 'string':
                self.enum(name, target)
                return T('text', enum=name)
            return self.type_of(target, hint, frag)
        if not isinstance(s, dict):
            return T('free')
        if self.is_record(s):
            self.record(hint, s, frag)
            return T('record', hint)
        if 'allOf' in s and len(s['allOf']) == 1:
            return self.type_of(s['allOf'][0], hint, frag)
        t = s.get('type')
        if t == 'object' or t is None:
            return T('free')
        if t == 'array':
            return T('list', elem=self.type_of(s.get('items', {}), hint + 'Item', frag))
        if t == 'string':
            if s.get('enum') is not None:
                self.enum(hint, s)
                return T('text', enum=hint)
            return T('uuid') if s.get('format') == 'uuid' else T('text')
        if t == 'integer':
            return T('int32') if s.get('format') == 'int32' else T('int64')
        if t == 'number':
            return T('number')
        return T('bool')

    def param_type(self, s, hint):
        """The binder's type name of a parameter schema."""
        if '$ref' in s:
            target = self.c.deref(s)
            if target.get('enum') is not None:
                self.enum(self.c.ref_name(s), target)
                return self.c.ref_name(s)
            return self.param_type(target, hint)
        if s.get('enum') is not None:
            self.enum(hint, s)
            return hint
        t, f = s.get('type'), s.get('format')
        if t == 'string':
            return 'uuid' if f == 'uuid' else 'text'
        if t == 'integer':
            return 'int32' if f == 'int32' else 'int64'
        if t == 'boolean':
            return 'bool'
        if t == 'array':
            return 'list of ' + self.param_type(s.get('items', {}), hint + 'Item')
        return 'text'

    def operation(self, op):
        ptr = f'/paths/{op.path.replace("~", "~0").replace("/", "~1")}/{op.method.lower()}'
        frag = self.fragment_of(ptr)
        self.where = (frag, ptr)
        o = {'op': op, 'frag': frag, 'id': op.id}
        self.op_id = op.id
        for suffix in ('Params', 'RequestObject'):
            self.claim(op.id + suffix, f'{suffix} of {op.id}')
        path_pos = lambda p: op.path.find('{' + p.name + '}')
        params = ([p for p in op.params if p.place == 'path'])
        params.sort(key=path_pos)
        params += [p for p in op.params if p.place == 'query'] + [p for p in op.params if p.place == 'header']
        o['params'] = []
        for p in params:
            field = upper_first(p.name) if p.place == 'path' else p.field
            type_name = self.param_type(p.schema, op.id + 'Params' + field)
            if p.place == 'path' and type_name not in ('uuid', 'text') and self.c.deref(p.schema).get('enum') is not None \
                    and '$ref' not in p.schema:
                type_name = 'text'  # an enumeration written in a path parameter binds as text
            o['params'].append((p, field, type_name))
        o['has_params'] = any(p.place != 'path' for p in params)
        b = op.body
        o['body'] = None
        if b is not None:
            if b.media in ('application/json', 'application/merge-patch+json'):
                t = self.type_of(b.schema, op.id + 'JSONBody', frag)
                o['body'] = ('kJSON' if b.media == 'application/json' else 'kMergePatch', t)
            elif b.media.startswith('multipart/'):
                o['body'] = ('kMultipart', None)
            else:
                o['body'] = ('kZip', None)
        # Answers with a generated type (see the conformance rules).
        o['responses'] = []
        photo = any(a.status == '200' and a.media == 'image/jpeg' for a in op.answers)
        for a in op.answers:
            if a.status == 'default' or a.shared or a.status == '302' or a.media == 'text/event-stream':
                continue
            if photo and a.status in ('200', '304'):
                continue
            if a.status == '204':
                kind, name = 'empty', f'{op.id}204Response'
            elif a.status == '304':
                kind, name = 'not-modified', f'{op.id}304Response'
            elif a.media == 'application/json':
                kind, name = 'json', f'{op.id}{a.status}JSONResponse'
            elif a.media == 'application/problem+json':
                kind, name = 'problem', f'{op.id}{a.status}ApplicationProblemPlusJSONResponse'
            elif a.media:
                kind, name = 'file', f'{op.id}{a.status}{media_suffix(a.media)}Response'
            else:
                continue
            self.claim(name, f'response type of {op.id}')
            t = self.type_of(a.schema, f'{op.id}{a.status}JSONBody', frag) if kind == 'json' else None
            o['responses'].append({'answer': a, 'kind': kind, 'name': name, 't': t})
        self.op_id = None
        return o


# ---------------------------------------------------------------------------
# Writing


def ops_ref(t, plain, local, ns=''):
    """The expression naming the TypeOps of a value; `local` collects the list
    ops a translation unit defines (key -> (name, definition))."""
    if t.kind in SCALAR_OPS:
        return f'&{RT}::k{"" if plain else "Opt"}{SCALAR_OPS[t.kind]}'
    if t.kind == 'free':
        return f'&{RT}::kFree'
    if t.kind == 'record':
        return f'&types::{"" if plain else "Opt"}{t.name}'
    key = ('plain:' if plain else 'opt:') + t.key()
    if key not in local:
        elem = ops_ref(t.elem, True, local, ns)
        name = f'k{local.prefix}List{len(local)}'
        local[key] = (name, f'constexpr {RT}::TypeOps {name} = {RT}::ListOf<{t.elem.base(ns)}, {"false" if plain else "true"}>({elem});')
    return '&' + local[key][0]


def order_records(records):
    """Records in an order where every member record comes before its user."""
    done, out = set(), []

    def visit(name, stack):
        if name in done or name in stack:
            return
        stack.add(name)
        for f in records[name].fields:
            t = f.t
            while t.kind == 'list':
                t = t.elem
            if t.kind == 'record':
                visit(t.name, stack)
        stack.discard(name)
        done.add(name)
        out.append(records[name])

    for name in records:
        visit(name, set())
    return out


STD_HEADERS = ['#include <cstdint>', '#include <memory>', '#include <optional>', '#include <span>',
               '#include <string>', '#include <string_view>', '#include <type_traits>', '#include <vector>']


def header_of(m, header, name):
    """The include path of the header that holds a record or enumeration."""
    part = m.home.get(name)
    return part_header(header, m.part_by_name[part]['frag']) if part else shared_header(header)


def emit_types(m, names, qual):
    """The enumerations and records among `names` with their descriptors."""
    L = []
    enums = [e for e in m.enums.values() if e.name in names]
    if enums:
        L.append('// Enumerations: text types with named constants; other values pass unchanged.')
        for e in enums:
            L.append(f'using {e.name} = std::string;')
            for k, v in zip(e.constants, e.values):
                L.append(f'inline constexpr std::string_view {k} = {cstr(v)};')
        L.append('')
    records = [r for r in order_records(m.records) if r.name in names]
    if not records:
        return L
    for r in records:
        L.append(f'struct {r.name};')
    L.append('')
    for r in records:
        L.append(f'struct {r.name} {{')
        for f in r.fields:
            L.append(f'  {f.t.decl(f.plain, qual)} {f.member}{{}};')
        L.append('};')
    L.append('')
    L.append('// The descriptors of the records (plain and in std::optional).')
    L.append('namespace types {')
    for r in records:
        L.append(f'extern const {RT}::TypeOps {r.name}, Opt{r.name};')
    L.append('}  // namespace types')
    L.append('')
    return L


def emit_shared(m, namespace):
    """shared.h: the records and enumerations that no single part owns (used by
    several parts, by none, or by the frame)."""
    L = ['// Generated by tools/apigen/apigen.py. Do not edit.',
         '// The records and enumerations of the contract that no single part owns:',
         '// those several parts use, and those of the frame.', '#pragma once', '']
    L += STD_HEADERS + ['', '#include "api/apigen/runtime.h"', '', f'namespace {namespace} {{', '']
    L += emit_types(m, {n for n, part in m.home.items() if part is None}, f'::{namespace}::')
    L += [f'}}  // namespace {namespace}', '']
    return '\n'.join(L)


def emit_operation_types(m, o, qual):
    """The parameter record, request object and response types of one operation."""
    L = []
    op = o['op']
    if o['has_params']:
        L.append(f'struct {op.id}Params {{')
        for p, field, tn in o['params']:
            if p.place == 'path':
                continue
            L.append(f'  {param_decl(p, tn)} {field}{{}};')
        L.append('};')
    L.append(f'struct {op.id}RequestObject : {RT}::RequestObject {{')
    for p, field, tn in o['params']:
        if p.place == 'path':
            L.append(f'  {param_decl(p, tn)} {field}{{}};')
    if o['has_params']:
        L.append(f'  {op.id}Params Params;')
    if o['body']:
        kind, t = o['body']
        if kind == 'kMultipart':
            L.append('  ::daze::http::MultipartReader Body;')
        elif kind == 'kZip':
            L.append('  std::unique_ptr<::daze::http::ByteStream> Body;')
        else:
            L.append(f'  {t.decl(True, qual)} Body{{}};')
    L.append('};')
    for r in o['responses']:
        a, kind, name = r['answer'], r['kind'], r['name']
        hdr = f'{op.id}{a.status}ResponseHeaders'
        if kind in ('file', 'not-modified') and a.headers:
            m.claim(hdr, f'headers of {name}')
            L.append(f'struct {hdr} {{')
            for h in a.headers:
                L.append(f'  std::string {h.replace("-", "")};')
            L.append('};')
        L.append(f'struct {name} final : {RT}::Response {{')
        if kind == 'json':
            L.append(f'  {r["t"].decl(r["t"].kind != "list", qual)} Body{{}};')
        elif kind == 'file':
            L.append('  std::unique_ptr<::daze::http::ByteStream> Body;')
            if a.headers:
                L.append(f'  {hdr} Headers;')
            L.append('  int64_t ContentLength = 0;')
        elif kind == 'not-modified':
            if a.headers:
                L.append(f'  {hdr} Headers;')
        elif kind == 'problem':
            L.append('  ::daze::problem::Problem Body;')
        L.append('  ::daze::Error Visit(::daze::http::ResponseWriter& w) override;')
        L.append('  bool Serves(std::string_view operation) const override;')
        L.append('  std::string_view TypeName() const override;')
        L.append('};')
    L.append('')
    return L


def emit_part_header(m, namespace, header, frag):
    """parts/<fragment>.h: what one part's operations alone use, their request
    and response types, the part's server interface with the macro that
    declares its operations, and their rows."""
    qual = f'::{namespace}::'
    part = next((p for p in m.parts if p['frag'] == frag), None)
    stem = part_stem(frag)
    L = ['// Generated by tools/apigen/apigen.py. Do not edit.']
    if part is None:
        L += [f'// The fragment {stem} has no operations: its types are in the shared header.', '#pragma once', '',
              f'#include "{shared_header(header)}"', '']
        return '\n'.join(L)
    L += [f'// The part {stem} of the contract: the types its operations alone use, their',
          '// request and response types, its server interface and its operation rows.', '#pragma once', '']
    L += STD_HEADERS + ['', f'#include "{shared_header(header)}"', '', f'namespace {namespace} {{', '']
    L += emit_types(m, {n for n, p in m.home.items() if p == part['name']}, qual)
    for o in m.ops:
        if o['frag'] == frag:
            L += emit_operation_types(m, o, qual)
    L.append('// The part\'s typed operations. Each answers 501 "not_implemented" until')
    L.append('// overridden; the class that implements the part declares them with the macro.')
    L.append(f'class {part["iface"]} {{')
    L.append(' public:')
    L.append(f'  virtual ~{part["iface"]}();')
    for o in part['ops']:
        L.append(f'  virtual {RT}::Reply {o["id"]}(const ::daze::Context& ctx, {o["id"]}RequestObject& request);')
    L.append('};')
    L.append(f'#define {macro_prefix(namespace)}_{part["macro"]}_OPERATIONS \\')
    decls = [f'  {RT}::Reply {o["id"]}(const ::daze::Context& ctx, {qual}{o["id"]}RequestObject& request) override;'
             for o in part['ops']]
    L.append(' \\\n'.join(decls))
    L.append('')
    L.append('namespace ops {')
    for o in m.ops:
        if o['frag'] == frag:
            L.append(f'extern const {RT}::Operation {o["id"]};')
    L.append('}  // namespace ops')
    L.append('')
    L += [f'}}  // namespace {namespace}', '']
    return '\n'.join(L)


def emit_servers(m, namespace):
    """servers.h: the slots of the parts' implementations and the route table,
    with the parts' interfaces only declared."""
    L = ['// Generated by tools/apigen/apigen.py. Do not edit.',
         '// The implementation of each part of the contract (its interface declared',
         '// only: the part\'s own header defines it) and the route table.', '#pragma once', '',
         '#include <span>', '#include <string_view>', '#include <type_traits>', '#include <vector>', '',
         '#include "api/apigen/runtime.h"', '', f'namespace {namespace} {{', '']
    for p in m.parts:
        L.append(f'class {p["iface"]};')
    if m.parts:
        L.append('')
    L.append('// The implementation of each part; a part left empty answers 501')
    L.append('// "not_implemented" for each of its operations.')
    L.append('struct StrictServers {')
    for p in m.parts:
        L.append(f'  {p["iface"]}* {p["name"]} = nullptr;')
    L.append('};')
    L.append('')
    L.append('// Points each part whose interface `impl` implements (derives from) at it;')
    L.append('// the other parts keep what they held.')
    L.append('template <class T>')
    L.append('void BindParts(StrictServers& parts, T* impl) {')
    for p in m.parts:
        L.append(f'  if constexpr (std::is_base_of_v<{p["iface"]}, T>) parts.{p["name"]} = impl;')
    if not m.parts:
        L.append('  (void)parts;')
        L.append('  (void)impl;')
    L.append('}')
    L.append('')
    L.append('// The operations in route order (paths by bytes, then methods by name).')
    L.append(f'std::span<const {RT}::Operation* const> Routes();')
    L.append('// The operation with this id, or nullptr.')
    L.append(f'const {RT}::Operation* FindOperation(std::string_view id);')
    L.append(f'{RT}::StrictHandler NewStrictHandlerWithOptions(StrictServers servers,')
    L.append(f'                                                 std::vector<{RT}::StrictMiddleware> middlewares,')
    L.append(f'                                                 {RT}::StrictOptions options);')
    L.append('// Registers every route on the router (a new one when none is given) and')
    L.append('// returns the router as the handler.')
    L.append(f'::daze::http::Handler HandlerWithOptions({RT}::StrictHandler server, {RT}::RouterOptions options);')
    L.append('')
    L.append(f'}}  // namespace {namespace}')
    L.append('')
    return '\n'.join(L)


def emit_header(m, namespace, header, fragments):
    """The umbrella header: every part, and the class that serves them all."""
    L = ['// Generated by tools/apigen/apigen.py. Do not edit.',
         '// The whole contract: every part and the class that serves them all. Code',
         '// that implements or uses some parts includes their own headers instead.', '#pragma once', '',
         f'#include "{shared_header(header)}"', f'#include "{servers_header(header)}"']
    L += [f'#include "{part_header(header, f)}"' for f in fragments]
    L += ['', f'namespace {namespace} {{', '']
    L.append('// Every part in one class.')
    L.append('class StrictServerInterface' + (' : ' if m.parts else '') + ', '.join(f'public {p["iface"]}' for p in m.parts) + ' {')
    L.append(' public:')
    L.append('  // Every part served by this object.')
    L.append('  StrictServers Parts();')
    L.append('};')
    L.append('')
    L.append('// NewStrictHandlerWithOptions over every part of one object.')
    L.append(f'{RT}::StrictHandler NewStrictHandlerWithOptions(StrictServerInterface& ssi,')
    L.append(f'                                                 std::vector<{RT}::StrictMiddleware> middlewares,')
    L.append(f'                                                 {RT}::StrictOptions options);')
    L.append('')
    L.append(f'}}  // namespace {namespace}')
    L.append('')
    return '\n'.join(L)


def param_decl(p, type_name):
    base = {'int32': 'int32_t', 'int64': 'int64_t', 'bool': 'bool', 'uuid': '::daze::ids::Uuid'}.get(type_name)
    if type_name.startswith('list of '):
        base = 'std::vector<std::string>'
    base = base or 'std::string'
    return base if p.place == 'path' or p.required else f'std::optional<{base}>'


def param_kind(type_name):
    if type_name.startswith('list of '):
        return 'kList'
    return {'int32': 'kInt32', 'int64': 'kInt64', 'bool': 'kBool', 'uuid': 'kUuid'}.get(type_name, 'kText')


class LocalOps(dict):
    """The list ops of one translation unit; their names carry the unit's
    prefix, so that units compiled together in one batch do not clash."""

    def __init__(self, prefix):
        super().__init__()
        self.prefix = prefix


def emit_fragment(m, namespace, header, frag):
    stem = fragment_unit(frag)[len('part_'):-len('.cc')]
    local = LocalOps(''.join(w[:1].upper() + w[1:] for w in stem.split('_')))
    body = []
    records = [r for r in order_records(m.records) if r.origin == frag]
    for r in records:
        body.append(f'constexpr {RT}::FieldDesc k{r.name}Fields[] = {{')
        for f in r.fields:
            body.append(f'    {{{cstr(f.key)}, {RT}::Presence::{f.presence}, {ops_ref(f.t, f.plain, local)}, '
                        f'[](void* r) -> void* {{ return &static_cast<{r.name}*>(r)->{f.member}; }}}},')
        body.append('};')
        body.append(f'constexpr {RT}::RecordDesc k{r.name}Desc{{{cstr(r.name)}, k{r.name}Fields}};')
    rows = []
    for o in [o for o in m.ops if o['frag'] == frag]:
        op, oid = o['op'], o['id']
        ro = f'{oid}RequestObject'
        if o['params']:
            body.append(f'const {RT}::ParamSpec k{oid}Params[] = {{')
            for p, field, tn in o['params']:
                place = {'path': 'kPath', 'query': 'kQuery', 'header': 'kHeader'}[p.place]
                target = field if p.place == 'path' else f'Params.{field}'
                body.append(f'    {{{cstr(p.name)}, {RT}::Place::{place}, {RT}::ParamType::{param_kind(tn)}, '
                            f'{"true" if p.required else "false"}, [](::daze::apigen::RequestObject* r) -> void* {{ '
                            f'return &static_cast<{ro}*>(r)->{target}; }}, {cstr(field)}, {cstr(tn)}}},')
            body.append('};')
        fields = [f for p, f, tn in o['params'] if p.place == 'path']
        if o['has_params']:
            fields.append('Params')
        if o['body']:
            fields.append('Body')
        if fields:
            body.append(f'constexpr std::string_view k{oid}Fields[] = {{{", ".join(cstr(f) for f in fields)}}};')
        if o['responses']:
            body.append(f'constexpr {RT}::ResponseInfo k{oid}Responses[] = {{' + ', '.join(
                f'{{{cstr(r["name"])}, {r["answer"].status}, {cstr(r["kind"])}}}' for r in o['responses']) + '};')
        g = op.gate
        for key in ('resource', 'narrows'):
            if g.get(key):
                body.append(f'constexpr std::string_view k{oid}Gate{key.title()}[] = {{'
                            + ', '.join(cstr(x) for x in g[key]) + '};')
        row = [f'    .id = {cstr(oid)},', f'    .method = {cstr(op.method)},', f'    .path = {cstr(op.path)},']
        if o['params']:
            row.append(f'    .params = k{oid}Params,')
        if o['body']:
            kind, t = o['body']
            row.append(f'    .body = {RT}::BodyKind::{kind},')
            row.append(f'    .body_required = {"true" if op.body.required else "false"},')
            if t is not None:
                row.append(f'    .body_type = {ops_ref(t, True, local)},')
            row.append(f'    .body_at = [](::daze::apigen::RequestObject* r) -> void* {{ return &static_cast<{ro}*>(r)->Body; }},')
        gate = [f'.claim = {cstr(g["claim"])}']
        if g.get('public'):
            gate.append('.is_public = true')
        if g.get('capability'):
            gate.append(f'.capability = {cstr(g["capability"])}')
        for key in ('resource', 'narrows'):
            if g.get(key):
                gate.append(f'.{key} = k{oid}Gate{key.title()}')
        if g.get('reason'):
            gate.append(f'.reason = {cstr(g["reason"])}')
        row.append(f'    .gate = {{{", ".join(gate)}}},')
        if fields:
            row.append(f'    .fields = k{oid}Fields,')
        if o['responses']:
            row.append(f'    .responses = k{oid}Responses,')
        iface, index = o['part']['iface'], o['part']['index']
        row.append(f'    .serve = &{RT}::Serve<{iface}, {index}, {ro}, &{iface}::{oid}>,')
        rows.append(f'const {RT}::Operation ops::{oid}{{\n' + '\n'.join(row) + '\n};')
        rows.append(f'{RT}::Reply {iface}::{oid}(const ::daze::Context&, {ro}&) {{ '
                    f'return {RT}::NotImplemented({cstr(oid)}); }}')
        for r in o['responses']:
            rows.extend(emit_response(r, oid, local))
    L = ['// Generated by tools/apigen/apigen.py. Do not edit.']
    L += [f'#include "{h}"' for h in unit_headers(m, header, frag, records)]
    L += ['', '#include "net/http/respond.h"', '', f'namespace {namespace} {{', '', 'namespace {', '']
    L += [d for _, d in local.values()]
    L += body
    L += ['', '}  // namespace', '']
    for r in records:
        L.append(f'const {RT}::TypeOps types::{r.name} = {RT}::Record(&k{r.name}Desc);')
        L.append(f'const {RT}::TypeOps types::Opt{r.name} = {RT}::OptionalRecord<::{namespace}::{r.name}>(&k{r.name}Desc);')
    L.append('')
    for p in m.parts:
        if p['frag'] == frag:
            L.append(f'{p["iface"]}::~{p["iface"]}() = default;')
            L.append('')
    L += rows
    L += ['', f'}}  // namespace {namespace}', '']
    return '\n'.join(L)


def unit_headers(m, header, frag, records):
    """The generated headers a fragment's unit needs: its part's, and those of
    the records it describes and of their members' types."""
    names = set()
    for r in records:
        names.add(r.name)
        for f in r.fields:
            t = f.t
            while t.kind == 'list':
                t = t.elem
            if t.kind == 'record':
                names.add(t.name)
            elif t.enum:
                names.add(t.enum)
    return sorted({part_header(header, frag)} | {header_of(m, header, n) for n in names})


def emit_response(r, oid, local):
    a, kind, name = r['answer'], r['kind'], r['name']
    out = []
    if kind == 'json':
        t = r['t']
        out.append(f'::daze::Error {name}::Visit(::daze::http::ResponseWriter& w) {{ return {RT}::WriteJSONBody(w, {a.status}, '
                   f'*{ops_ref(t, t.kind != "list", local)}, &Body); }}')
    elif kind == 'empty':
        out.append(f'::daze::Error {name}::Visit(::daze::http::ResponseWriter& w) {{ ::daze::http::WriteEmpty(w); return {{}}; }}')
    elif kind == 'not-modified':
        cc = 'Headers.CacheControl' if 'Cache-Control' in a.headers else 'std::string_view()'
        et = 'Headers.ETag' if 'ETag' in a.headers else 'std::string_view()'
        out.append(f'::daze::Error {name}::Visit(::daze::http::ResponseWriter& w) {{ '
                   f'::daze::http::WriteNotModified(w, {cc}, {et}); return {{}}; }}')
    elif kind == 'problem':
        out.append(f'::daze::Error {name}::Visit(::daze::http::ResponseWriter& w) {{ return {RT}::WriteProblemBody(w, {a.status}, Body); }}')
    else:
        hs = ', '.join(f'{{{cstr(h)}, &Headers.{h.replace("-", "")}}}' for h in a.headers)
        out.append(f'::daze::Error {name}::Visit(::daze::http::ResponseWriter& w) {{')
        if a.headers:
            out.append(f'  const std::pair<std::string_view, const std::string*> headers[] = {{{hs}}};')
        out.append(f'  return {RT}::WriteFileBody(w, {cstr(a.media)}, Body, ContentLength, '
                   f'{"headers" if a.headers else "{}"});')
        out.append('}')
    out.append(f'bool {name}::Serves(std::string_view operation) const {{ return operation == {cstr(oid)}; }}')
    out.append(f'std::string_view {name}::TypeName() const {{ return {cstr(name)}; }}')
    return out


def emit_routes(m, namespace, header):
    L = ['// Generated by tools/apigen/apigen.py. Do not edit.', f'#include "{header}"', '',
         f'namespace {namespace} {{', '']
    if m.ops:
        L.append('namespace {')
        L.append(f'const {RT}::Operation* const kRoutes[] = {{')
        for o in m.ops:
            L.append(f'    &ops::{o["id"]},')
        L.append('};')
        L.append('}  // namespace')
        L.append('')
        L.append(f'std::span<const {RT}::Operation* const> Routes() {{ return kRoutes; }}')
    else:
        L.append(f'std::span<const {RT}::Operation* const> Routes() {{ return {{}}; }}')
    L += [
        '',
        f'const {RT}::Operation* FindOperation(std::string_view id) {{',
        f'  for (const {RT}::Operation* op : Routes()) {{',
        '    if (op->id == id) return op;',
        '  }',
        '  return nullptr;',
        '}',
        '',
        'StrictServers StrictServerInterface::Parts() {',
        '  return {' + ', '.join(f'.{p["name"]} = this' for p in m.parts) + '};',
        '}',
        '',
        f'{RT}::StrictHandler NewStrictHandlerWithOptions(StrictServers servers,',
        f'                                                 std::vector<{RT}::StrictMiddleware> middlewares,',
        f'                                                 {RT}::StrictOptions options) {{',
        '  return {{' + ', '.join(f'servers.{p["name"]}' for p in m.parts) + '}, std::move(middlewares), std::move(options)};',
        '}',
        '',
        f'{RT}::StrictHandler NewStrictHandlerWithOptions(StrictServerInterface& ssi,',
        f'                                                 std::vector<{RT}::StrictMiddleware> middlewares,',
        f'                                                 {RT}::StrictOptions options) {{',
        '  return NewStrictHandlerWithOptions(ssi.Parts(), std::move(middlewares), std::move(options));',
        '}',
        '',
        f'::daze::http::Handler HandlerWithOptions({RT}::StrictHandler server, {RT}::RouterOptions options) {{',
        f'  return {RT}::Mount(Routes(), std::move(server), std::move(options));',
        '}',
        '',
        f'}}  // namespace {namespace}',
        '',
    ]
    return '\n'.join(L)


def header_dir(header):
    """The folder of the generated headers in include paths: "api/apigen" of
    "api/apigen/api.h"."""
    return header.rsplit('/', 1)[0] + '/' if '/' in header else ''


def shared_header(header):
    return header_dir(header) + 'shared.h'


def servers_header(header):
    return header_dir(header) + 'servers.h'


def part_header(header, frag):
    """The include path of a fragment's header: parts/<file stem>.h."""
    return header_dir(header) + 'parts/' + fragment_unit(frag)[len('part_'):-len('.cc')] + '.h'


def part_stem(path):
    """A fragment's file name without its folder and extension."""
    import os
    return os.path.splitext(os.path.basename(path))[0]


def fragment_unit(path):
    """The name of a fragment's translation unit: part_<file stem>.cc."""
    return 'part_' + re.sub(r'[^A-Za-z0-9_]', '_', part_stem(path)) + '.cc'


def macro_prefix(namespace):
    """The prefix of the generated macros: the namespace in upper case,
    "daze::apigen" as DAZE_APIGEN."""
    return '_'.join(w.upper() for w in namespace.split('::') if w)


def emit(contract, fragment_of, fragments, namespace, header):
    """{file name: text} of the generated C++; fragment_of(pointer) names the
    fragment that defines what the pointer names."""
    m = Model(contract, fragment_of, fragments)
    files = {'api.h': emit_header(m, namespace, header, fragments), 'shared.h': emit_shared(m, namespace),
             'servers.h': emit_servers(m, namespace), 'routes.cc': emit_routes(m, namespace, header)}
    for frag in fragments:
        files[part_header('', frag)] = emit_part_header(m, namespace, header, frag)
        files[fragment_unit(frag)] = emit_fragment(m, namespace, header, frag)
    return files
