#!/usr/bin/env python3
"""Reads a ZIP archive with Python's zipfile and prints what it found as JSON.

usage: zipcheck.py ARCHIVE [--no-read]

Besides the central directory it reads each entry's local header, so callers
can check the flags and times written there. Without --no-read every entry is
read whole (which checks its CRC) and its SHA-256 reported.
"""
import hashlib
import json
import struct
import sys
import zipfile


def extended_time(extra):
    pos = 0
    while pos + 4 <= len(extra):
        hid, size = struct.unpack_from('<HH', extra, pos)
        body = extra[pos + 4:pos + 4 + size]
        if hid == 0x5455 and size >= 5 and body[0] & 1:
            return struct.unpack_from('<I', body, 1)[0]
        pos += 4 + size
    return None


def main():
    path = sys.argv[1]
    read = '--no-read' not in sys.argv[2:]
    out = {'entries': []}
    with zipfile.ZipFile(path) as z, open(path, 'rb') as f:
        out['comment'] = z.comment.decode('latin-1')
        for info in z.infolist():
            f.seek(info.header_offset)
            local = f.read(30)
            sig, _, flags, method, ltime, ldate = struct.unpack_from('<IHHHHH', local)
            name_len, extra_len = struct.unpack_from('<HH', local, 26)
            f.seek(info.header_offset + 30 + name_len)
            local_extra = f.read(extra_len)
            e = {
                'name': info.filename,
                'size': info.file_size,
                'csize': info.compress_size,
                'method': info.compress_type,
                'crc': info.CRC,
                'offset': info.header_offset,
                'date_time': list(info.date_time),
                'central_flags': info.flag_bits,
                'local_sig': sig == 0x04034b50,
                'local_flags': flags,
                'local_method': method,
                'local_time': ltime,
                'local_date': ldate,
                'central_mtime': extended_time(info.extra),
                'local_mtime': extended_time(local_extra),
                'is_dir': info.is_dir(),
            }
            if read:
                e['sha256'] = hashlib.sha256(z.read(info)).hexdigest()
            out['entries'].append(e)
    print(json.dumps(out))


main()
