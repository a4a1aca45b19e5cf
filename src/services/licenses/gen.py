"""Writes the licence texts the executable carries as one C++ source.

The fixed texts of the component table and two generated lists: the
libraries the executable links (from their Debian packages' copyright files)
and the npm packages the typesetting engine installs (from their own licence
files). Any text that cannot be found fails the build.

  gen.py --out <file.cc> --engine <engine dir> --libnode <unpacked libnode dir>
         --sheetjs <sheetjs dir> <name|licence|Debian package>...

The source holds each text as a string literal (printable ASCII as it is,
every other byte escaped), which compiles far faster than a byte array; it is
rewritten only when its content changes.
"""

import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "cmake"))
from embed_text import literal, write_if_changed  # noqa: E402

BANNER = b"=" * 80


class Failure(Exception):
    pass


def read_required(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        raise Failure(f"licenses: {path} is missing (run scripts/setup.sh)") from None


def installed_versions(packages):
    """The installed version of each package dpkg knows, in one query."""
    try:
        r = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Version}\n", *packages],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    except FileNotFoundError:
        return {}
    versions = {}
    for line in r.stdout.split(b"\n"):
        name, sep, version = line.partition(b"\t")
        if sep and name.decode() not in versions:
            versions[name.decode()] = version
    return versions


def debian_package(pkg, versions, libnode):
    """The package's copyright file and version: an installed package, or one
    unpacked into libnode by scripts/setup.d/libnode.sh."""
    doc = f"/usr/share/doc/{pkg}/copyright"
    if pkg in versions and os.path.exists(doc):
        return read_required(doc), versions[pkg]
    unpacked = f"{libnode}/usr/share/doc/{pkg}/copyright"
    if os.path.exists(unpacked) and os.path.exists(f"{libnode}/.version"):
        return read_required(unpacked), read_required(f"{libnode}/.version").strip()
    raise Failure(f"licenses: no copyright file of the Debian package {pkg} (run scripts/setup.sh)")


def texts_in(directory):
    names = []
    for n in os.listdir(directory):
        if n.startswith(("LICENSE", "LICENCE", "NOTICE", "COPYING")) and os.path.isfile(os.path.join(directory, n)):
            names.append(os.path.join(directory, n))
    return sorted(names)


def engine_manifests(engine):
    modules = os.path.join(engine, "node_modules")
    found = []
    if os.path.isdir(modules):
        for n in os.listdir(modules):
            d = os.path.join(modules, n)
            if n.startswith("@") and os.path.isdir(d):
                for m in os.listdir(d):
                    p = os.path.join(d, m, "package.json")
                    if os.path.isfile(p):
                        found.append(p)
            elif os.path.isfile(os.path.join(d, "package.json")):
                found.append(os.path.join(d, "package.json"))
    return sorted(found)


def engine_packages(engine):
    manifests = engine_manifests(engine)
    if not manifests:
        raise Failure(f"licenses: no npm packages under {engine}/node_modules (run scripts/setup.sh)")
    head = [b"Packages the typesetting engine installs\nGenerated when daze is built, from the packages npm installs from tools/typst-engine/package-lock.json.\n\n"]
    body = []

    def manifest(path):
        with open(path, "rb") as f:
            return json.loads(f.read())

    for m in manifests:
        directory = os.path.dirname(m)
        data = manifest(m)
        name, version = data["name"], data["version"]
        licence = data.get("license", "unclassified")
        if not isinstance(licence, str):
            licence = json.dumps(licence)
        head.append(f"{name} {version} ({licence})\n".encode())
        texts = texts_in(directory)
        of = ""
        if not texts:
            # A platform build of a package that ships no file of its own
            # carries the files of the package it builds.
            mine = os.path.basename(directory)
            for other in manifests:
                odir = os.path.dirname(other)
                if odir != directory and mine.startswith(os.path.basename(odir) + "-"):
                    texts = texts_in(odir)
                    of = f" (of {manifest(other)['name']}, which this package is a platform build of)"
        if not texts:
            raise Failure(f"licenses: the npm package {name} ships no licence file")
        for t in texts:
            body += [b"\n", BANNER, f"\n{name} {version} -- {os.path.basename(t)}{of}\n".encode(), BANNER, b"\n\n",
                     read_required(t)]
    return b"".join(head + body)


def linked_libraries(rows, libnode):
    head = [b"Libraries linked into daze\nGenerated when daze is built, from the copyright files of the Debian packages that provide them: one line per package with its version, its licence and the library it provides.\n\n"]
    body = []
    parsed = [row.split("|") for row in rows]
    versions = installed_versions([f[2] for f in parsed])
    for name, licence, pkg in parsed:
        text, version = debian_package(pkg, versions, libnode)
        head += [f"{pkg} ".encode(), version, f" ({licence}), {name}\n".encode()]
        body += [b"\n", BANNER, f"\n{pkg} ".encode(), version, b" -- copyright\n", BANNER, b"\n\n", text]
    return b"".join(head + body)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--engine", required=True)
    p.add_argument("--libnode", required=True)
    p.add_argument("--sheetjs", required=True)
    p.add_argument("libraries", nargs="*")
    a = p.parse_args()

    texts = []
    typst = f"{a.engine}/node_modules/@myriaddreamin/typst-ts-node-compiler"
    texts.append(("typst/LICENSE", read_required(f"{typst}/LICENSE")))
    texts.append(("liberation-fonts/LICENSE", read_required("/usr/share/doc/fonts-liberation2/copyright")))
    bwrap = read_required("/usr/share/doc/bubblewrap/copyright")
    lgpl2 = read_required("/usr/share/common-licenses/LGPL-2")
    texts.append(("bubblewrap/COPYING", bwrap + b"\n" + BANNER +
                  b"\nThe GNU Library General Public License version 2, which the copyright above refers to:\n" +
                  BANNER + b"\n\n" + lgpl2))
    texts.append(("sheetjs/LICENSE", read_required(f"{a.sheetjs}/node_modules/@e965/xlsx/LICENSE")))
    texts.append(("components/libraries.txt", linked_libraries(a.libraries, a.libnode)))
    texts.append(("components/engine-packages.txt", engine_packages(a.engine)))

    entries, table = [], []
    for n, (path, data) in enumerate(texts):
        if not data.strip():
            raise Failure(f"licenses: {path} is empty")
        entries.append(f"const char kText{n}[] =\n    {literal(data)};\n")
        table.append(f'    {{"{path}", std::string_view(kText{n}, sizeof(kText{n}) - 1)}},\n')
    source = ("// Generated by src/services/licenses/gen.py; do not edit.\n"
              '#include "services/licenses/licenses.h"\n\n'
              "namespace daze::licenses {\nnamespace {\n" + "".join(entries) + "}  // namespace\n\n"
              "const std::vector<EmbeddedText>& Embedded() {\n"
              "  static const std::vector<EmbeddedText> texts = {\n" + "".join(table) + "  };\n"
              "  return texts;\n}\n\n}  // namespace daze::licenses\n").encode()
    write_if_changed(a.out, source)


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print(e, file=sys.stderr)
        sys.exit(1)
