#!/usr/bin/env python3
"""Writes a changed copy of a tenant archive, for tests of hostile input.

usage: craft.py SOURCE TARGET EDITS_JSON

EDITS_JSON is an object with any of:
  "manifest": {key: value, ...}   set (or with null: remove) manifest keys
  "pad_manifest": N               add a key holding N bytes of padding
  "drop": [name, ...]             leave these entries out
  "add": [[name, text], ...]      append entries with this content (stored)
  "method": {name: method, ...}   write these entries with "store", "deflate"
                                  or "bzip2"
  "duplicate": [name, ...]        write these entries a second time, right
                                  after the first
  "set_size": [name, n]           declare this uncompressed size for the entry
                                  (deflated; central directory and local header)
  "declare": [name, n]            the central directory declares n bytes for
                                  the entry (ZIP64 when n needs it); a text
                                  "+k" or "-k" declares the real size plus or
                                  minus k
  "bad_crc": [name, ...]          the central directory carries a wrong CRC
                                  for these entries
  "truncate": n                   keep the first n bytes of the file; a
                                  negative n cuts that many from its end
Entries keep their order; the manifest stays first.
"""
import json
import struct
import sys
import warnings
import zipfile

METHODS = {'store': zipfile.ZIP_STORED, 'deflate': zipfile.ZIP_DEFLATED, 'bzip2': zipfile.ZIP_BZIP2}


def main():
    src, dst, edits = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    drop = set(edits.get('drop', []))
    set_size = edits.get('set_size')
    methods = {k: METHODS[v] for k, v in edits.get('method', {}).items()}
    duplicate = set(edits.get('duplicate', []))
    # A second entry of the same name is what some tests want.
    warnings.simplefilter('ignore')
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w') as zout:
        def write(name, data, method, date_time=(1980, 1, 1, 0, 0, 0)):
            zi = zipfile.ZipInfo(name, date_time=date_time)
            zi.compress_type = method
            zout.writestr(zi, data)

        for info in zin.infolist():
            if info.filename in drop:
                continue
            data = zin.read(info.filename)
            method = methods.get(info.filename, info.compress_type)
            if info.filename == 'manifest.json':
                m = json.loads(data)
                for k, v in edits.get('manifest', {}).items():
                    if v is None:
                        m.pop(k, None)
                    else:
                        m[k] = v
                if 'pad_manifest' in edits:
                    m['padding'] = 'x' * edits['pad_manifest']
                data = json.dumps(m, indent=2).encode()
            if set_size and info.filename == set_size[0]:
                method = zipfile.ZIP_DEFLATED
            for _ in range(2 if info.filename in duplicate else 1):
                write(info.filename, data, method, info.date_time)
        for name, text in edits.get('add', []):
            write(name, text.encode(), methods.get(name, zipfile.ZIP_STORED))
        # The central directory is written from these records at the close.
        for zi in zout.filelist:
            if zi.filename in edits.get('bad_crc', []):
                zi.CRC ^= 1
            if 'declare' in edits and zi.filename == edits['declare'][0]:
                n = edits['declare'][1]
                zi.file_size = zi.file_size + int(n) if isinstance(n, str) else n
    if set_size:
        patch_size(dst, set_size[0], set_size[1])
    if 'truncate' in edits:
        raw = open(dst, 'rb').read()
        open(dst, 'wb').write(raw[:edits['truncate']])


def patch_size(path, name, size):
    raw = bytearray(open(path, 'rb').read())
    encoded = name.encode()
    pos = 0
    while True:
        pos = raw.find(b'PK\x01\x02', pos)
        if pos < 0:
            break
        nlen = struct.unpack_from('<H', raw, pos + 28)[0]
        if bytes(raw[pos + 46:pos + 46 + nlen]) == encoded:
            struct.pack_into('<I', raw, pos + 24, size)
            local = struct.unpack_from('<I', raw, pos + 42)[0]
            struct.pack_into('<I', raw, local + 22, size)
        pos += 4
    open(path, 'wb').write(raw)


if __name__ == '__main__':
    main()
