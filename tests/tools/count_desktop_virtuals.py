#!/usr/bin/env python3
"""Counts the engine's outgoing interface as the desktop sees it.

Prints the virtual methods declared in src/engine/ports/ headers (and how many
of those carry a do-nothing default body instead of being pure), and how many
of them classes under src/desktop implement. Usage:
  count_desktop_virtuals.py [SRC_DIR]   (default: the src/ beside this script)
"""

import pathlib
import re
import signal
import sys

CLASS = re.compile(r"\b(?:class|struct)\s+(\w+)(?:\s+final)?\s*:\s*([^{;]*)\{")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def body_at(text, start):
    """The text of the brace block opening at text[start] == '{'."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[start + 1 : i]
    return text[start + 1 :]


def top_level(body):
    """The body with nested brace blocks (inline method bodies) removed."""
    out, depth = [], 0
    for ch in body:
        if ch == "{":
            depth += 1
            if depth == 1:
                out.append(";")
        elif ch == "}":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def classes(text):
    for m in CLASS.finditer(text):
        bases = re.findall(r"(?:public|protected|private)?\s*(?:\w+::)*(\w+)", m.group(2))
        yield m.group(1), [b for b in bases if b], body_at(text, m.end() - 1)


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
    declared = {}  # port class -> {method: has_default}
    for header in sorted((src / "engine" / "ports").glob("*.h")):
        text = strip_comments(header.read_text())
        for m in re.finditer(r"\b(?:class|struct)\s+(\w+)(?:\s+final)?\s*(?::[^{;]*)?\{", text):
            body = body_at(text, m.end() - 1)
            methods = {}
            for decl in re.finditer(r"\bvirtual\b([^;{]*?)\b(\w+)\s*\(", body):
                if decl.group(2).startswith("~") or "~" in decl.group(1):
                    continue
                tail = body[decl.end() :]
                close = tail.find(")")
                rest = tail[close:].lstrip(") \n")
                pure = re.match(r"(const\s*)?(noexcept\s*)?=\s*0", rest) is not None
                methods[decl.group(2)] = not pure
            if methods:
                declared[m.group(1)] = methods

    def overridden(folder):
        found = set()
        for path in sorted([*folder.rglob("*.h"), *folder.rglob("*.cpp")]):
            if (src / "engine" / "ports") in path.parents:
                continue
            text = strip_comments(path.read_text())
            for _name, bases, body in classes(text):
                flat = top_level(body)
                for port in (b for b in bases if b in declared):
                    for method in declared[port]:
                        if re.search(r"\b%s\s*\([^;]*\boverride\b" % re.escape(method), flat):
                            found.add((port, method))
        return found

    implemented = overridden(src / "desktop")
    anywhere = overridden(src)

    total = sum(len(m) for m in declared.values())
    defaults = sum(sum(1 for d in m.values() if d) for m in declared.values())
    print(f"virtual methods declared in engine/ports: {total}")
    print(f"  of them with a do-nothing default: {defaults}")
    print(f"virtual methods the desktop implements for the engine: {len(implemented)}")
    unbuilt = [(p, m) for p, ms in declared.items() for m in ms if (p, m) not in anywhere]
    print(f"virtual methods only a stand-in in engine/ports implements: {len(unbuilt)}")
    for port, method in unbuilt:
        print(f"  {port}::{method}")
    for port in sorted(declared):
        mine = sum(1 for p, _ in implemented if p == port)
        print(f"  {port}: {len(declared[port])} declared, {mine} implemented by the desktop")
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet under head
    sys.exit(main())
