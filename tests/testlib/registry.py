#!/usr/bin/env python3
"""The generic package registry of the tests, and the release archives it serves.

  registry.py serve ROOT [CERT KEY]
      Serves ROOT on a loopback port (TLS with CERT and KEY when given) and
      prints the port on its first output line. Ends when its standard input
      closes. Every request's path is appended to ROOT/requests.log.
        GET /api/v1/packages/<owner>?...&page=N   ROOT/list/<owner>/<N>.json,
            else ROOT/list/<owner>/every.json, else []
        GET /api/packages/<owner>/generic/<pkg>/<version>/<file>
            ROOT/files/<owner>/<pkg>/<version>/<file>, else 404
  registry.py cert DIR
      Writes DIR/key.pem and DIR/cert.pem: a self-signed certificate for
      127.0.0.1, valid for two days.
  registry.py archive OUT SPEC...
      Writes a gzip-compressed tar. Each SPEC is one entry:
        file:NAME=TEXT  exec:NAME=TEXT  dir:NAME  symlink:NAME=TARGET
        big:NAME=BYTES (a file of that many zero bytes)
        random:NAME=BYTES (a file of that many random bytes)
"""
import http.server
import io
import os
import ssl
import sys
import tarfile
import threading
import urllib.parse


def serve(root, cert=None, key=None):
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body, path=None):
            self.send_response(status)
            if path is not None:
                size = os.path.getsize(path)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                with open(path, "rb") as f:
                    while True:
                        chunk = f.read(1 << 20)
                        if not chunk:
                            break
                        self.wfile.write(chunk)
                return
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            with log_lock:
                with open(os.path.join(root, "requests.log"), "a") as f:
                    f.write(self.path + "\n")
            url = urllib.parse.urlsplit(self.path)
            parts = [urllib.parse.unquote(p) for p in url.path.split("/")]
            if any(p in ("", ".", "..") or "/" in p for p in parts[1:]):
                return self.answer(404, b"bad path")
            if parts[1:4] == ["api", "v1", "packages"] and len(parts) == 5:
                page = urllib.parse.parse_qs(url.query).get("page", ["1"])[0]
                for name in (page + ".json", "every.json"):
                    p = os.path.join(root, "list", parts[4], name)
                    if os.path.isfile(p):
                        return self.answer(200, b"", p)
                return self.answer(200, b"[]")
            if parts[1:3] == ["api", "packages"] and len(parts) == 8 and parts[4] == "generic":
                p = os.path.join(root, "files", parts[3], parts[5], parts[6], parts[7])
                if os.path.isfile(p):
                    return self.answer(200, b"", p)
            return self.answer(404, b"package file not found")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        server.socket = tls.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


def archive(out, specs):
    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for spec in specs:
            kind, _, rest = spec.partition(":")
            name, _, value = rest.partition("=")
            info = tarfile.TarInfo(name)
            data = b""
            if kind in ("file", "exec"):
                data = value.encode()
                info.mode = 0o755 if kind == "exec" else 0o644
            elif kind in ("big", "random"):
                info.size = int(value)
                info.mode = 0o644
                tar.addfile(info, io.BufferedReader(_Bytes(info.size, kind == "random")))
                continue
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = value
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data) if data else None)


class _Bytes(io.RawIOBase):
    def __init__(self, n, random):
        self.left = n
        self.random = random

    def readable(self):
        return True

    def readinto(self, b):
        n = min(len(b), self.left)
        b[:n] = os.urandom(n) if self.random else bytes(n)
        self.left -= n
        return n


def cert(out):
    import datetime
    import ipaddress
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    now = datetime.datetime.now(datetime.timezone.utc)
    c = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
         .serial_number(x509.random_serial_number())
         .not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(now + datetime.timedelta(days=2))
         .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), False)
         .add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
         .sign(key, hashes.SHA256()))
    with open(os.path.join(out, "key.pem"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    with open(os.path.join(out, "cert.pem"), "wb") as f:
        f.write(c.public_bytes(serialization.Encoding.PEM))


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(*sys.argv[2:])
    elif sys.argv[1] == "cert":
        cert(sys.argv[2])
    elif sys.argv[1] == "archive":
        archive(sys.argv[2], sys.argv[3:])
