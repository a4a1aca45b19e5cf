"""Writes C++ sources that carry files' bytes as string literals.

  embed_text.py <file> <out.cc> <pkg/header.h> <namespace> <function>

writes a source whose one function returns the bytes of <file> as a
std::string_view. The source is rewritten only when its content changes.
literal() and write_if_changed() serve the other generators that embed texts.
"""

import os
import sys

# Each byte as it stands in a C++ string literal: printable ASCII as itself,
# a line end closes the piece of that line, every other byte in octal.
_ESCAPES = {b: f"\\{b:03o}" for b in range(256) if not 0x20 <= b < 0x7F}
_ESCAPES.update({0x22: '\\"', 0x5C: "\\\\", 0x0A: '\\n"\n    "'})


def literal(data):
    """data as C++ string literal pieces, one per line of the text: far
    quicker to compile than a byte array."""
    text = data.decode("latin-1").translate(_ESCAPES)
    return '"' + text.replace("??", "?\\077") + '"'  # no trigraph


def write_if_changed(path, content):
    try:
        with open(path, "rb") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(content)
    os.replace(path + ".tmp", path)


def main(argv):
    src, out, header, ns, func = argv
    with open(src, "rb") as f:
        data = f.read()
    # The file's name without its folder: an absolute path would make the
    # source differ between checkouts, and the compiler cache miss.
    source = (f"// Generated from {os.path.basename(src)}; do not edit.\n"
              f'#include "{header}"\n\n'
              f"namespace {ns} {{\nnamespace {{\nconst char kBytes[] =\n    {literal(data)};\n}}  // namespace\n\n"
              f"std::string_view {func}() {{ return std::string_view(kBytes, sizeof(kBytes) - 1); }}\n\n"
              f"}}  // namespace {ns}\n")
    write_if_changed(out, source.encode("latin-1"))


if __name__ == "__main__":
    main(sys.argv[1:])
