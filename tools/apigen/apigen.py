#!/usr/bin/env python3
"""Builds the API contract from its authored fragments (see docs/apicontract.md).

usage: apigen.py --out DIR --namespace NS [--header H] FRAGMENT.json...

Reads the fragments (plain OpenAPI 3.0.3 JSON: the frame and one file per path
group), merges them into one document, checks it, and writes

  DIR/openapi.json    the document in canonical form: object members sorted
                      by the UTF-8 bytes of their keys, compact, numbers as
                      written, <, >, &, U+2028 and U+2029 escaped;
  DIR/contract.cc     those bytes embedded as NS::ContractText();
  with --header H, the C++ of emit.py: DIR/api.h (included as H),
  DIR/shared.h, DIR/servers.h, DIR/routes.cc and per fragment
  DIR/parts/<fragment>.h and DIR/part_<fragment>.cc.

A fault stops the run with exit status 1 and one line naming the fragment and
the JSON pointer of the fault. Files whose content is unchanged are not
rewritten.

The checked document is also available as an in-memory model (Contract) for
the emitters that turn it into code.
"""
import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emit  # noqa: E402  (the C++ emitter beside this file)

# ---------------------------------------------------------------------------
# Reading fragments


class GenError(Exception):
    def __init__(self, file, pointer, message):
        super().__init__(f'{file}: #{pointer}: {message}')
        self.file = file
        self.pointer = pointer
        self.message = message


class Number:
    """A JSON number kept as the literal it was written with."""
    __slots__ = ('text',)

    def __init__(self, text):
        self.text = text

    def __eq__(self, other):
        return isinstance(other, Number) and self.text == other.text

    def __hash__(self):
        return hash(self.text)

    def __repr__(self):
        return self.text

    def value(self):
        t = self.text
        if re.fullmatch(r'-?\d+', t):
            return int(t)
        return float(t)


class Obj(dict):
    """A JSON object in input order; keys given more than once are noted."""
    __slots__ = ('dups',)

    def __init__(self, pairs=()):
        super().__init__()
        self.dups = []
        for k, v in pairs:
            if k in self:
                self.dups.append(k)
            self[k] = v


def _reject_constant(name):
    raise ValueError(f'{name} is not JSON')


def parse_fragment(path):
    try:
        with open(path, 'rb') as f:
            raw = f.read()
    except OSError as e:
        raise GenError(path, '', f'cannot read: {e.strerror}')
    try:
        text = raw.decode('utf-8')
    except UnicodeDecodeError as e:
        raise GenError(path, '', f'not UTF-8 at byte {e.start}')
    try:
        doc = json.loads(text, object_pairs_hook=Obj, parse_float=Number, parse_int=Number,
                         parse_constant=_reject_constant)
    except (json.JSONDecodeError, ValueError) as e:
        raise GenError(path, '', f'not JSON: {e}')
    if not isinstance(doc, Obj):
        raise GenError(path, '', 'a fragment is a JSON object')
    _check_duplicates(path, doc, '')
    return doc


def esc(token):
    return token.replace('~', '~0').replace('/', '~1')


def _check_duplicates(path, v, ptr):
    if isinstance(v, Obj):
        if v.dups:
            raise GenError(path, f'{ptr}/{esc(v.dups[0])}', 'key defined twice')
        for k, c in v.items():
            _check_duplicates(path, c, f'{ptr}/{esc(k)}')
    elif isinstance(v, list):
        for i, c in enumerate(v):
            _check_duplicates(path, c, f'{ptr}/{i}')


# Levels below which fragments are merged member by member: the document,
# the path list and each path item, the component kinds.
def _merges_below(ptr):
    parts = ptr.split('/')[1:] if ptr else []
    if not parts:
        return True
    if parts[0] == 'paths':
        return len(parts) <= 2
    if parts[0] == 'components':
        return len(parts) <= 2
    return False


def merge_fragments(paths):
    """Merges the fragments; returns the document and a map from the pointer of
    every merged definition to the fragment it came from."""
    doc = Obj()
    origin = {}

    def merge(dst, src, ptr, file):
        for k, v in src.items():
            p = f'{ptr}/{esc(k)}'
            if k in dst:
                if isinstance(dst[k], dict) and isinstance(v, dict) and _merges_below(p):
                    merge(dst[k], v, p, file)
                    continue
                raise GenError(file, p, f'key defined twice (also in {origin_of(origin, p)})')
            dst[k] = v
            origin[p] = file

    for path in paths:
        merge(doc, parse_fragment(path), '', path)
    return doc, origin


def origin_of(origin, ptr):
    while True:
        if ptr in origin:
            return origin[ptr]
        if not ptr:
            return '?'
        ptr = ptr[:ptr.rfind('/')]


# ---------------------------------------------------------------------------
# Checking

METHODS = ('delete', 'get', 'patch', 'post', 'put')

ROOT_KEYS = {'openapi', 'info', 'servers', 'paths', 'components', 'security', 'tags'}
INFO_KEYS = {'title', 'version', 'description'}
SERVER_KEYS = {'url', 'description'}
TAG_KEYS = {'name', 'description'}
COMPONENT_KINDS = {'schemas', 'responses', 'parameters', 'requestBodies', 'securitySchemes', 'headers'}
SECURITY_SCHEME_KEYS = {'type', 'scheme', 'bearerFormat', 'description'}
PATH_ITEM_KEYS = set(METHODS) | {'parameters'}
OPERATION_KEYS = {'operationId', 'summary', 'description', 'tags', 'parameters', 'requestBody',
                  'responses', 'security'}
PARAMETER_KEYS = {'name', 'in', 'required', 'schema', 'description'}
REQUEST_BODY_KEYS = {'description', 'content', 'required'}
MEDIA_TYPE_KEYS = {'schema'}
RESPONSE_KEYS = {'description', 'content', 'headers'}
HEADER_KEYS = {'description', 'schema', 'required'}
SCHEMA_KEYS = {'type', '$ref', 'nullable', 'allOf', 'oneOf', 'additionalProperties', 'format', 'properties',
               'required', 'readOnly', 'writeOnly', 'description', 'items', 'enum', 'minimum',
               'maximum', 'minLength', 'maxLength', 'minItems', 'maxItems', 'minProperties',
               'default', 'pattern'}
SCHEMA_TYPES = {'object', 'array', 'string', 'integer', 'number', 'boolean'}
FORMATS = {'int64', 'int32', 'uuid', 'date', 'date-time', 'email', 'binary'}
PARAMETER_PLACES = {'path', 'query', 'header'}

GATE_KEYS = {'claim', 'reason', 'public', 'capability', 'resource', 'narrows'}
CLAIM_DOMAINS = ('backup', 'finance', 'people', 'projects', 'settings', 'worktime')
CLAIM_LEVELS = ('read', 'write')
RESOURCE_GATES = ('blockCapability', 'contactsSharing', 'documentIDCapability', 'partyKindCapability',
                  'voiceActionWrite', 'voiceScopeCreate', 'voiceSessionRead', 'voiceSessionWrite')
NARROWINGS = ('partyKindNarrowing', 'searchTypeNarrowing')

OPERATION_ID = re.compile(r'[A-Z][A-Za-z0-9]*')
COMPONENT_NAME = re.compile(r'[A-Za-z][A-Za-z0-9]*')
PROPERTY_NAME = re.compile(r'[A-Za-z][A-Za-z0-9_]*')
QUERY_NAME = re.compile(r'[A-Za-z][A-Za-z0-9_]*')
HEADER_NAME = re.compile(r'[A-Za-z][A-Za-z0-9]*(-[A-Za-z0-9]+)*')
IDENTIFIER = re.compile(r'[A-Za-z_][A-Za-z0-9_]*')
STATUS = re.compile(r'[1-5][0-9][0-9]')


def one_of(v, values):
    return isinstance(v, str) and v in values


def q(v):
    """A value quoted for a message."""
    return json.dumps(v.text if isinstance(v, Number) else str(v), ensure_ascii=False)


def is_ext(key):
    return key.startswith('x-')


def pointer_get(doc, ptr):
    """The value at a JSON pointer ("/a/b"), or raises KeyError."""
    v = doc
    if ptr == '':
        return v
    for raw in ptr.split('/')[1:]:
        tok = raw.replace('~1', '/').replace('~0', '~')
        if isinstance(v, dict):
            v = v[tok]
        elif isinstance(v, list):
            if not re.fullmatch(r'0|[1-9][0-9]*', tok) or int(tok) >= len(v):
                raise KeyError(tok)
            v = v[int(tok)]
        else:
            raise KeyError(tok)
    return v


def enum_constant(prefix, value):
    """The derived constant name of an enumeration value, or None when the
    value cannot become part of an identifier."""
    text = value.text if isinstance(value, Number) else value
    if not isinstance(text, str):
        return None
    if text == '':
        return prefix + 'Empty'
    if not re.fullmatch(r'[\x20-\x7e]+', text):
        return None
    words = [w for w in re.split(r'[^A-Za-z0-9]+', text) if w]
    if not words:
        return None
    return prefix + ''.join(w[0].upper() + w[1:] for w in words)


def is_null_only(s):
    """Whether s is the schema that admits null alone."""
    return (isinstance(s, dict) and set(s) == {'type', 'nullable', 'enum'} and s['type'] in SCHEMA_TYPES and
            s['nullable'] is True and s['enum'] == [None])


def reading(v):
    """The document as the emitters read it: a schema written as "a schema
    or null" (oneOf with the null-only part) reads as the schema wrapped in
    allOf with nullable, and null leaves the lists of enumerations."""
    if isinstance(v, list):
        return [reading(x) for x in v]
    if not isinstance(v, dict):
        return v
    out = {}
    for k, x in v.items():
        if k == 'oneOf' and isinstance(x, list) and len(x) == 2 and is_null_only(x[1]):
            out['allOf'] = [reading(x[0])]
            out['nullable'] = True
        elif k == 'enum' and isinstance(x, list) and None in x:
            out[k] = [e for e in x if e is not None]
        else:
            out[k] = reading(x)
    return out


class Checker:
    def __init__(self, doc, origin):
        self.doc = doc
        self.origin = origin

    def fail(self, ptr, message):
        raise GenError(origin_of(self.origin, ptr), ptr, message)

    def keys(self, v, allowed, ptr, what):
        if not isinstance(v, dict):
            self.fail(ptr, f'{what} must be an object')
        for k in v:
            if k not in allowed and not is_ext(k):
                self.fail(f'{ptr}/{esc(k)}', f'unknown keyword "{k}" in {what}')

    def obj(self, v, ptr, what):
        if not isinstance(v, dict):
            self.fail(ptr, f'{what} must be an object')
        return v

    def lst(self, v, ptr, what):
        if not isinstance(v, list):
            self.fail(ptr, f'{what} must be a list')
        return v

    def ref_or(self, v, ptr, kind):
        """True when v is a reference (checked) to a component of `kind`;
        refuses members beside it."""
        if isinstance(v, dict) and '$ref' in v:
            if len(v) != 1:
                other = next(k for k in v if k != '$ref')
                self.fail(f'{ptr}/{esc(other)}', 'a $ref with members beside it (write it as allOf)')
            self.ref(v['$ref'], f'{ptr}/$ref')
            prefix = f'#/components/{kind}/'
            if not v['$ref'].startswith(prefix) or '/' in v['$ref'][len(prefix):]:
                self.fail(f'{ptr}/$ref', f'$ref {q(v["$ref"])} does not name one of {prefix}')
            return True
        return False

    def ref(self, target, ptr):
        if not isinstance(target, str) or not target.startswith('#/'):
            self.fail(ptr, f'$ref {q(target)} does not point into the document')
        try:
            pointer_get(self.doc, target[1:])
        except KeyError:
            self.fail(ptr, f'$ref {q(target)} is not defined')

    def name(self, pattern, name, ptr, what):
        if not isinstance(name, str) or not pattern.fullmatch(name):
            self.fail(ptr, f'{what} {q(name)} cannot become a C++ identifier')

    def run(self):
        d = self.doc
        self.keys(d, ROOT_KEYS, '', 'the document')
        for k in ('openapi', 'info', 'paths'):
            if k not in d:
                self.fail('', f'the document has no "{k}"')
        self.keys(d['info'], INFO_KEYS, '/info', 'info')
        for i, s in enumerate(self.lst(d.get('servers', []), '/servers', 'servers')):
            self.keys(s, SERVER_KEYS, f'/servers/{i}', 'a server')
        for i, t in enumerate(self.lst(d.get('tags', []), '/tags', 'tags')):
            self.keys(t, TAG_KEYS, f'/tags/{i}', 'a tag')
        comps = d.get('components', {})
        self.keys(comps, COMPONENT_KINDS, '/components', 'components')
        for kind, defs in comps.items():
            if is_ext(kind):
                continue
            if not isinstance(defs, dict):
                self.fail(f'/components/{kind}', 'must be an object')
            for n, v in defs.items():
                p = f'/components/{kind}/{esc(n)}'
                self.name(COMPONENT_NAME, n, p, 'the component name')
                {'schemas': self.schema, 'responses': self.response, 'parameters': self.parameter,
                 'requestBodies': self.request_body, 'headers': self.header,
                 'securitySchemes': self.security_scheme}[kind](v, p)
        self.security(d.get('security', []), '/security')
        ids = {}
        for path, item in self.obj(d['paths'], '/paths', 'paths').items():
            p = f'/paths/{esc(path)}'
            if not path.startswith('/'):
                self.fail(p, 'a path begins with "/"')
            self.keys(item, PATH_ITEM_KEYS, p, 'a path item')
            self.parameter_list(item.get('parameters', []), f'{p}/parameters')
            for m in METHODS:
                if m in item:
                    op_id = self.operation(item[m], f'{p}/{m}')
                    if op_id in ids:
                        self.fail(f'{p}/{m}/operationId', f'operationId "{op_id}" is also used at #{ids[op_id]}')
                    ids[op_id] = f'{p}/{m}'

    def security_scheme(self, v, ptr):
        if not self.ref_or(v, ptr, 'securitySchemes'):
            self.keys(v, SECURITY_SCHEME_KEYS, ptr, 'a security scheme')

    def security(self, reqs, ptr):
        if not isinstance(reqs, list):
            self.fail(ptr, 'security must be a list')
        schemes = self.doc.get('components', {}).get('securitySchemes', {})
        for i, r in enumerate(reqs):
            if not isinstance(r, dict):
                self.fail(f'{ptr}/{i}', 'a security requirement must be an object')
            for n in r:
                if n not in schemes:
                    self.fail(f'{ptr}/{i}/{esc(n)}', f'security scheme "{n}" is not defined')

    def operation(self, op, ptr):
        self.keys(op, OPERATION_KEYS, ptr, 'an operation')
        if 'operationId' not in op:
            self.fail(ptr, 'operation without operationId')
        op_id = op['operationId']
        self.name(OPERATION_ID, op_id, f'{ptr}/operationId', 'operationId')
        if 'x-nuv-gate' not in op:
            self.fail(ptr, f'operation {op_id} without x-nuv-gate')
        self.gate(op['x-nuv-gate'], f'{ptr}/x-nuv-gate')
        tags = [t.get('name') for t in self.doc.get('tags', []) if isinstance(t, dict)]
        for i, t in enumerate(self.lst(op.get('tags', []), f'{ptr}/tags', 'tags')):
            if not one_of(t, tags):
                self.fail(f'{ptr}/tags/{i}', f'tag {q(t)} is not declared')
        if 'security' in op:
            self.security(op['security'], f'{ptr}/security')
        self.parameter_list(op.get('parameters', []), f'{ptr}/parameters')
        if 'requestBody' in op:
            self.request_body(op['requestBody'], f'{ptr}/requestBody')
        if not isinstance(op.get('responses'), dict) or not op['responses']:
            self.fail(ptr, f'operation {op_id} without responses')
        for status, r in op['responses'].items():
            p = f'{ptr}/responses/{esc(status)}'
            if status != 'default' and not STATUS.fullmatch(status):
                self.fail(p, f'"{status}" is no answer status')
            if status.startswith('2') and isinstance(r, dict) and '$ref' in r:
                self.fail(p, 'a success answer is declared in place, not by reference')
            self.response(r, p)
        return op_id

    def gate(self, g, ptr):
        if not isinstance(g, dict):
            self.fail(ptr, 'x-nuv-gate must be an object')
        for k in g:
            if k not in GATE_KEYS:
                self.fail(f'{ptr}/{esc(k)}', f'unknown gate member "{k}"')
        claim = g.get('claim')
        if claim is None:
            self.fail(ptr, 'gate without claim')
        if not one_of(claim, ('none', 'administrator')) and not (
                isinstance(claim, str) and claim.count(':') == 1 and
                claim.split(':')[0] in CLAIM_DOMAINS and claim.split(':')[1] in CLAIM_LEVELS):
            self.fail(f'{ptr}/claim', f'claim {q(claim)} is neither "none", "administrator" nor domain:level')
        if claim == 'none' and not (isinstance(g.get('reason'), str) and g['reason']):
            self.fail(ptr, 'gate with claim "none" needs a reason')
        if claim != 'none' and 'reason' in g:
            self.fail(f'{ptr}/reason', 'a reason stands only on a gate whose claim is "none"')
        if 'public' in g:
            if g['public'] is not True:
                self.fail(f'{ptr}/public', 'public is true or absent')
            if claim != 'none':
                self.fail(f'{ptr}/public', 'a public gate has claim "none"')
        if 'public' in g or claim == 'administrator':
            for k in ('capability', 'resource', 'narrows'):
                if k in g:
                    self.fail(f'{ptr}/{k}', f'nothing stands beside {"public" if "public" in g else "administrator"} but the claim')
        if 'capability' in g and not (isinstance(g['capability'], str) and g['capability']):
            self.fail(f'{ptr}/capability', 'capability must be a non-empty text')
        if 'resource' in g and 'narrows' in g:
            self.fail(f'{ptr}/narrows', 'a gate has resource or narrows, never both')
        for k, known in (('resource', RESOURCE_GATES), ('narrows', NARROWINGS)):
            if k in g:
                lst = g[k]
                if not isinstance(lst, list) or len(lst) != 1:
                    self.fail(f'{ptr}/{k}', f'{k} is a list of one name')
                if not one_of(lst[0], known):
                    self.fail(f'{ptr}/{k}/0', f'unknown {k} name {q(lst[0])}')

    def parameter_list(self, lst, ptr):
        if not isinstance(lst, list):
            self.fail(ptr, 'parameters must be a list')
        for i, p in enumerate(lst):
            self.parameter(p, f'{ptr}/{i}')

    def parameter(self, p, ptr):
        if self.ref_or(p, ptr, 'parameters'):
            return
        self.keys(p, PARAMETER_KEYS, ptr, 'a parameter')
        place = p.get('in')
        if not one_of(place, PARAMETER_PLACES):
            self.fail(f'{ptr}/in', f'parameter place {q(place)} is not path, query or header')
        self.name(HEADER_NAME if place == 'header' else QUERY_NAME, p.get('name'), f'{ptr}/name', 'the parameter name')
        if 'schema' not in p:
            self.fail(ptr, 'parameter without schema')
        self.schema(p['schema'], f'{ptr}/schema')

    def request_body(self, b, ptr):
        if self.ref_or(b, ptr, 'requestBodies'):
            return
        self.keys(b, REQUEST_BODY_KEYS, ptr, 'a request body')
        self.content(b.get('content'), f'{ptr}/content')

    def content(self, c, ptr):
        if not isinstance(c, dict) or not c:
            self.fail(ptr, 'content must name at least one media type')
        for media, m in c.items():
            p = f'{ptr}/{esc(media)}'
            self.keys(m, MEDIA_TYPE_KEYS, p, 'a media type')
            if 'schema' in m:
                self.schema(m['schema'], f'{p}/schema')

    def response(self, r, ptr):
        if self.ref_or(r, ptr, 'responses'):
            return
        self.keys(r, RESPONSE_KEYS, ptr, 'a response')
        if 'content' in r:
            self.content(r['content'], f'{ptr}/content')
        for n, h in self.obj(r.get('headers', {}), f'{ptr}/headers', 'headers').items():
            p = f'{ptr}/headers/{esc(n)}'
            self.name(HEADER_NAME, n, p, 'the header name')
            self.header(h, p)

    def header(self, h, ptr):
        if self.ref_or(h, ptr, 'headers'):
            return
        self.keys(h, HEADER_KEYS, ptr, 'a header')
        if 'schema' in h:
            self.schema(h['schema'], f'{ptr}/schema')

    def schema(self, s, ptr):
        if self.ref_or(s, ptr, 'schemas'):
            return
        self.keys(s, SCHEMA_KEYS, ptr, 'a schema')
        t = s.get('type')
        if t is not None and not one_of(t, SCHEMA_TYPES):
            self.fail(f'{ptr}/type', f'unknown type {q(t)}')
        # A strict reader types a default or an enumeration by the schema's
        # own type, never through allOf.
        for k in ('default', 'enum'):
            if k in s and t is None:
                self.fail(f'{ptr}/{k}', f'{k} stands only beside a type')
        if 'format' in s and not one_of(s['format'], FORMATS):
            self.fail(f'{ptr}/format', f'unknown format {q(s["format"])}')
        for n, sub in self.obj(s.get('properties', {}), f'{ptr}/properties', 'properties').items():
            p = f'{ptr}/properties/{esc(n)}'
            self.name(PROPERTY_NAME, n, p, 'the property name')
            self.schema(sub, p)
        if 'items' in s:
            self.schema(s['items'], f'{ptr}/items')
        if 'additionalProperties' in s and not isinstance(s['additionalProperties'], (bool, dict)):
            self.fail(f'{ptr}/additionalProperties', 'additionalProperties must be true, false or a schema')
        if isinstance(s.get('additionalProperties'), dict):
            self.schema(s['additionalProperties'], f'{ptr}/additionalProperties')
        if 'required' in s and not all(isinstance(r, str) for r in self.lst(s['required'], f'{ptr}/required', 'required')):
            self.fail(f'{ptr}/required', 'required must be a list of member names')
        for i, sub in enumerate(self.lst(s.get('allOf', []), f'{ptr}/allOf', 'allOf')):
            self.schema(sub, f'{ptr}/allOf/{i}')
        if 'oneOf' in s:
            self.null_or(s, ptr)
        if 'enum' in s:
            self.enum(s, ptr)

    def null_or(self, s, ptr):
        """oneOf is read in one form only: a schema or null, the second part
        a typed schema that admits null alone."""
        parts = self.lst(s['oneOf'], f'{ptr}/oneOf', 'oneOf')
        if len(parts) != 2 or not is_null_only(parts[1]):
            self.fail(f'{ptr}/oneOf', 'oneOf must be [a schema, {"type": ..., "nullable": true, "enum": [null]}]')
        if {'type', 'allOf', 'properties', 'items', 'enum', 'nullable'} & set(s):
            self.fail(f'{ptr}/oneOf', 'oneOf stands without type, allOf, properties, items, enum or nullable beside it')
        self.schema(parts[0], f'{ptr}/oneOf/0')

    def enum(self, s, ptr):
        values = s['enum']
        if not isinstance(values, list) or not values:
            self.fail(f'{ptr}/enum', 'enum must be a non-empty list')
        if None in values:
            if s.get('nullable') is not True or 'type' not in s:
                self.fail(f'{ptr}/enum', 'enum lists null only beside a type and "nullable": true')
            if is_null_only(s):
                return
            values = [v for v in values if v is not None]
        names = s.get('x-enum-varnames')
        if names is not None:
            if not isinstance(names, list) or len(names) != len(values):
                self.fail(f'{ptr}/x-enum-varnames', 'x-enum-varnames must name every enum value once')
            for i, n in enumerate(names):
                self.name(IDENTIFIER, n, f'{ptr}/x-enum-varnames/{i}', 'the constant name')
        else:
            names = []
            for i, v in enumerate(values):
                n = enum_constant('E', v)
                if n is None:
                    self.fail(f'{ptr}/enum/{i}', f'enum value {q(v)} cannot become a C++ identifier')
                names.append(n)
        seen = {}
        for i, n in enumerate(names):
            if n in seen:
                self.fail(f'{ptr}/enum/{i}', f'enum values {seen[n]} and {i} become the same constant')
            seen[n] = i


# ---------------------------------------------------------------------------
# Canonical form

_ESCAPES = {'"': '\\"', '\\': '\\\\', '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r', '\t': '\\t',
            '<': '\\u003c', '>': '\\u003e', '&': '\\u0026', '\u2028': '\\u2028', '\u2029': '\\u2029'}
_NEEDS_ESCAPE = re.compile('[\x00-\x1f"\\\\<>&\u2028\u2029]')


def _escape_char(m):
    c = m.group(0)
    return _ESCAPES.get(c) or f'\\u{ord(c):04x}'


def encode_string(s):
    return '"' + _NEEDS_ESCAPE.sub(_escape_char, s) + '"'


def canonical(v):
    """The canonical JSON text of a value."""
    out = []

    def enc(v):
        if v is None:
            out.append('null')
        elif v is True:
            out.append('true')
        elif v is False:
            out.append('false')
        elif isinstance(v, Number):
            out.append(v.text)
        elif isinstance(v, str):
            out.append(encode_string(v))
        elif isinstance(v, list):
            out.append('[')
            for i, c in enumerate(v):
                if i:
                    out.append(',')
                enc(c)
            out.append(']')
        elif isinstance(v, dict):
            out.append('{')
            for i, k in enumerate(sorted(v, key=lambda k: k.encode('utf-8'))):
                if i:
                    out.append(',')
                out.append(encode_string(k))
                out.append(':')
                enc(v[k])
            out.append('}')
        else:
            raise TypeError(type(v))

    enc(v)
    return ''.join(out)


# ---------------------------------------------------------------------------
# The in-memory model the emitters read


class Param:
    def __init__(self, name, place, required, schema, field):
        self.name = name          # as on the wire
        self.place = place        # path, query, header
        self.required = required
        self.schema = schema      # the schema object (a $ref stays a $ref)
        self.field = field        # the record field name: q -> Q, If-None-Match -> IfNoneMatch

    @property
    def default(self):
        return self.schema.get('default') if isinstance(self.schema, dict) else None


class Body:
    def __init__(self, media, schema, required, shared):
        self.media = media
        self.schema = schema
        self.required = required
        self.shared = shared      # the shared body's name, or None when defined in place


class Answer:
    def __init__(self, status, media, schema, headers, shared):
        self.status = status      # "200", ..., "default"
        self.media = media        # None without content
        self.schema = schema
        self.headers = headers    # header names in byte order
        self.shared = shared      # the shared response's name, or None


class Operation:
    def __init__(self, op_id, method, path, raw):
        self.id = op_id
        self.method = method.upper()
        self.path = path
        self.raw = raw
        self.params = []
        self.body = None
        self.answers = []

    @property
    def pattern(self):
        return f'{self.method} {self.path}'

    @property
    def gate(self):
        return self.raw['x-nuv-gate']


def param_field(name, place):
    if place == 'header':
        return ''.join(w[:1].upper() + w[1:] for w in name.split('-'))
    return name[:1].upper() + name[1:]


class Contract:
    """The checked document and its operations in route order (paths by
    bytes, then methods by name)."""

    def __init__(self, doc):
        self.doc = doc
        self.schemas = doc.get('components', {}).get('schemas', {})
        self.operations = []
        for path in sorted(doc['paths'], key=lambda p: p.encode('utf-8')):
            item = doc['paths'][path]
            for m in METHODS:
                if m in item:
                    self.operations.append(self._operation(path, m, item))

    def deref(self, v):
        while isinstance(v, dict) and '$ref' in v:
            v = pointer_get(self.doc, v['$ref'][1:])
        return v

    @staticmethod
    def enum_constants(type_name, schema):
        """The constant names of an enumeration: x-enum-varnames where
        authored, else the type name followed by each value in upper camel case
        ("mailing-list" of MailIdentityKind -> MailIdentityKindMailingList)."""
        names = schema.get('x-enum-varnames')
        if names is not None:
            return list(names)
        return [enum_constant(type_name, v) for v in schema['enum']]

    @staticmethod
    def ref_name(v):
        if isinstance(v, dict) and '$ref' in v:
            return v['$ref'].rsplit('/', 1)[1]
        return None

    def _operation(self, path, method, item):
        raw = item[method]
        op = Operation(raw['operationId'], method, path, raw)
        # The operation's own parameters bind before those of its path item.
        seen = set()
        for p in list(raw.get('parameters', [])) + list(item.get('parameters', [])):
            p = self.deref(p)
            key = (p['in'], p['name'])
            if key in seen:
                continue
            seen.add(key)
            op.params.append(Param(p['name'], p['in'], bool(p.get('required', False)), p['schema'],
                                   param_field(p['name'], p['in'])))
        if 'requestBody' in raw:
            b = self.deref(raw['requestBody'])
            media, m = next(iter(b['content'].items()))
            op.body = Body(media, m.get('schema'), bool(b.get('required', False)), self.ref_name(raw['requestBody']))
        for status, r in raw['responses'].items():
            shared = self.ref_name(r)
            r = self.deref(r)
            media, schema = None, None
            if r.get('content'):
                media, m = next(iter(r['content'].items()))
                schema = m.get('schema')
            headers = sorted(r.get('headers', {}), key=lambda h: h.encode('utf-8'))
            op.answers.append(Answer(status, media, schema, headers, shared))
        return op


def load(paths):
    """Reads, merges and checks the fragments; returns the Contract."""
    doc, origin = merge_fragments(paths)
    Checker(doc, origin).run()
    contract = Contract(reading(doc))
    contract.published = doc
    contract.origin = origin
    return contract


# ---------------------------------------------------------------------------
# Output


def cxx_literal(s):
    delim = 'j'
    while ')' + delim + '"' in s:
        delim += 'j'
    step = 60000
    parts = ['R"' + delim + '(' + s[i:i + step] + ')' + delim + '"' for i in range(0, len(s), step)]
    return '\n'.join(parts) if parts else '""'


def embed_source(namespace, text):
    n = len(text.encode('utf-8'))
    return '\n'.join([
        '// Generated by tools/apigen/apigen.py. Do not edit.',
        '#include <string_view>',
        '',
        f'namespace {namespace} {{',
        '',
        'std::string_view ContractText() {',
        f'  static constexpr std::string_view kText({cxx_literal(text)}, {n});',
        '  return kText;',
        '}',
        '',
        f'}}  // namespace {namespace}',
        '',
    ])


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8', newline='') as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8', newline='') as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('--namespace', required=True)
    ap.add_argument('--header', help='the include path of the generated header (C++ is written only with it)')
    ap.add_argument('fragments', nargs='+')
    a = ap.parse_args(argv)
    try:
        contract = load(a.fragments)
        try:
            text = canonical(contract.published)
            text.encode('utf-8')
        except UnicodeEncodeError:
            raise GenError(a.fragments[0], '', 'the document holds a lone surrogate')
        files = {}
        if a.header:
            files = emit.emit(contract, lambda ptr: origin_of(contract.origin, ptr), a.fragments, a.namespace,
                              a.header)
    except (GenError, emit.EmitError) as e:
        print(f'apigen: {e}', file=sys.stderr)
        return 1
    for name, content in files.items():
        write_if_changed(os.path.join(a.out, name), content)
    write_if_changed(os.path.join(a.out, 'openapi.json'), text)
    write_if_changed(os.path.join(a.out, 'contract.cc'), embed_source(a.namespace, text))
    return 0


if __name__ == '__main__':
    sys.exit(main())
