#!/usr/bin/env python3
"""Writes a changed copy of a tenant archive, for tests of hostile input.

usage: craft.py SOURCE TARGET EDITS_JSON

EDITS_JSON is an object with any of:
  "manifest": {key: value, ...}   set (or with null: remove) manifest keys
  "pad_manifest": N               add a key holding N bytes of padding
  "drop": [name, ...]             leave these entries out
  "add": [[name, text], ...]      append entries with this content
  "set_size": [name, n]           declare this uncompressed size for the entry
                                  (deflated; central directory and local header)
Entries keep their order; the manifest stays first.
"""
import json
import struct
import sys
import zipfile


def main():
    src, dst, edits = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    drop = set(edits.get('drop', []))
    set_size = edits.get('set_size')
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w') as zout:
        for info in zin.infolist():
            if info.filename in drop:
                continue
            data = zin.read(info.filename)
            method = info.compress_type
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
            zi = zipfile.ZipInfo(info.filename, date_time=info.date_time)
            zi.compress_type = method
            zout.writestr(zi, data)
        for name, text in edits.get('add', []):
            zi = zipfile.ZipInfo(name)
            zi.compress_type = zipfile.ZIP_STORED
            zout.writestr(zi, text.encode())
    if set_size:
        patch_size(dst, set_size[0], set_size[1])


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
