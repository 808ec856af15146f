#!/usr/bin/env python3
"""Runs clang-tidy (the checks in .clang-tidy) over the project's own sources
in the compile database, in parallel, and fails on any finding.

    clang_tidy.py CLANG_TIDY BUILD_DIR SOURCE_DIR [--jobs N] [--no-cache] [FILE...]

Sources are those of src/ and relay/ (or the FILEs named). A file whose last
run was clean is not run again while nothing it reads has changed: the key is
the check set, the tool's version, the compile command and the contents of the
file and of every project header the build recorded for it (ninja's deps log).
A file with findings is never cached, so it shows them on every run.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time

FOLDERS = ("src", "relay")


def project_sources(database, source_dir, wanted):
    entries = {}
    for entry in database:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        rel = os.path.relpath(path, source_dir)
        if rel.startswith("..") or rel.split(os.sep)[0] not in FOLDERS:
            continue
        if wanted and rel not in wanted:
            continue
        entries[rel] = entry
    return entries


def ninja_deps(build_dir):
    """Object file (relative to the build folder) -> the headers it read."""
    try:
        out = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], check=True,
                             capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps, current = {}, None
    for line in out.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = line.split(":", 1)[0]
            deps[current] = []
        elif current is not None:
            deps[current].append(line.strip())
    return deps


def object_file(entry):
    """The object the entry compiles to, as ninja names it."""
    if "output" in entry:
        return entry["output"]
    words = entry.get("arguments") or shlex.split(entry.get("command", ""))
    for i, word in enumerate(words[:-1]):
        if word == "-o":
            return words[i + 1]
    return None


def file_digest(path, memo):
    if path not in memo:
        try:
            with open(path, "rb") as f:
                memo[path] = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            memo[path] = "missing"
    return memo[path]


def cache_key(entry, headers, source_dir, salt, memo):
    h = hashlib.sha256(salt)
    h.update(entry.get("command", " ".join(entry.get("arguments", []))).encode())
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    h.update(file_digest(path, memo).encode())
    for header in headers:
        full = os.path.normpath(os.path.join(entry["directory"], header))
        # System headers change only with a package upgrade, which the tool's
        # version and the command (its include paths) do not always show;
        # their names still count, their contents are not read each run.
        if full.startswith(source_dir + os.sep):
            h.update(full.encode() + file_digest(full, memo).encode())
        else:
            h.update(full.encode())
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("clang_tidy")
    parser.add_argument("build_dir")
    parser.add_argument("source_dir")
    parser.add_argument("--jobs", type=int, default=0)
    parser.add_argument("--no-cache", action="store_true")
    parser.add_argument("files", nargs="*")
    args = parser.parse_intermixed_args()

    source_dir = os.path.realpath(args.source_dir)
    build_dir = os.path.realpath(args.build_dir)
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        database = json.load(f)
    wanted = {os.path.relpath(os.path.realpath(p), source_dir) for p in args.files}
    entries = project_sources(database, source_dir, wanted)
    if not entries:
        print("clang-tidy: no project source in the compile database", file=sys.stderr)
        return 1

    jobs = args.jobs or max(1, int(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "0"))
                            or (os.cpu_count() or 2) // 2)
    version = subprocess.run([args.clang_tidy, "--version"], capture_output=True,
                             text=True).stdout
    with open(os.path.join(source_dir, ".clang-tidy"), "rb") as f:
        salt = version.encode() + f.read()
    deps = ninja_deps(build_dir)
    cache_dir = os.path.join(build_dir, "clang-tidy-cache")
    os.makedirs(cache_dir, exist_ok=True)

    memo, todo, cached = {}, [], 0
    for rel, entry in sorted(entries.items()):
        output = object_file(entry)
        headers = deps.get(output) if output else None
        key = None
        if headers is not None and not args.no_cache:
            key = cache_key(entry, headers, source_dir, salt, memo)
            if os.path.exists(os.path.join(cache_dir, key)):
                cached += 1
                continue
        todo.append((rel, key))

    def run(item):
        rel, key = item
        proc = subprocess.run([args.clang_tidy, "--quiet", "-p", build_dir,
                               os.path.join(source_dir, rel)],
                              capture_output=True, text=True)
        findings = [line for line in proc.stdout.splitlines()
                    if ": warning: " in line or ": error: " in line]
        clean = proc.returncode == 0 and not findings
        if clean and key is not None:
            open(os.path.join(cache_dir, key), "w").close()
        return rel, clean, proc.stdout + proc.stderr

    start = time.monotonic()
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for rel, clean, text in pool.map(run, todo):
            if not clean:
                failed.append(rel)
                # The tool's "N warnings generated" counts Qt's headers too; the
                # findings that matter are the lines with file:line.
                print("".join(line + "\n" for line in text.splitlines()
                              if "warnings generated" not in line
                              and "Suppressed" not in line
                              and "Use -header-filter" not in line), end="")
    print(f"clang-tidy: {len(entries)} files, {cached} unchanged since a clean run, "
          f"{len(todo)} checked with {jobs} jobs in {time.monotonic() - start:.0f} s, "
          f"{len(failed)} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
