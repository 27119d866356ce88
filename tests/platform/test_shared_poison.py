#!/usr/bin/env python3
"""Every __shared__ declaration in the sources is followed by VEXA_POISON_SHARED(object);.

The CPU build poisons a block's shared objects only through that line (platform/cuda/vexa_cuda.h),
so a declaration without it would keep the previous block's values there and hide a kernel that
reads shared memory before writing it. Dynamic shared memory (extern __shared__) is refused: the
launch macros take no dynamic size, and the stand-in could not poison it.

Usage: test_shared_poison.py SOURCE_DIR
"""
import os
import re
import sys

SUFFIXES = (".cu", ".cuh", ".h", ".hpp", ".cpp", ".cc")
# The stand-in defines __shared__ itself.
SKIPPED_DIRS = {os.path.join("platform", "cuda", "cpu")}

TOKENS = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
SHARED = re.compile(r"\b__shared__\b")
POISON = re.compile(r"\s*VEXA_POISON_SHARED\s*\(\s*([A-Za-z_]\w*)\s*\)\s*;")


def blank(match):
    """Comments and literals become spaces (newlines kept, so line numbers stay)."""
    return re.sub(r"[^\n]", " ", match.group(0))


def declared_name(declaration):
    """The object a declaration (text after __shared__, up to its ';') names, or None when
    there is more than one declarator or none."""
    depth = 0
    name_end = None
    for i, ch in enumerate(declaration):
        if ch in "([{":
            if ch == "[" and depth == 0 and name_end is None:
                name_end = i
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif depth == 0 and ch == ",":
            return None
        elif depth == 0 and ch == "=" and name_end is None:
            name_end = i
    head = declaration[:name_end] if name_end is not None else declaration
    names = re.findall(r"[A-Za-z_]\w*", head)
    return names[-1] if len(names) >= 2 else None


def problems(text):
    """(line, message) for each __shared__ declaration of `text` that lacks its poison line."""
    code = TOKENS.sub(blank, text)
    found = []
    for m in SHARED.finditer(code):
        line = code.count("\n", 0, m.start()) + 1
        if re.search(r"\bextern\s*$", code[: m.start()]):
            found.append((line, "dynamic shared memory (extern __shared__) is not supported"))
            continue
        end = code.find(";", m.end())
        if end < 0:
            found.append((line, "__shared__ declaration without an end"))
            continue
        name = declared_name(code[m.end():end])
        if name is None:
            found.append((line, "declare one __shared__ object per declaration"))
            continue
        poison = POISON.match(code, end + 1)
        if not poison or poison.group(1) != name:
            found.append((line, "__shared__ %s is not followed by VEXA_POISON_SHARED(%s);" % (name, name)))
    return found


def self_test():
    cases = [
        ("__shared__ int s[8];\n  VEXA_POISON_SHARED(s);\n", 0),
        ("__shared__ float w[(R + 2 * K) * (T + 1)];\nVEXA_POISON_SHARED(w);", 0),
        ("__shared__ Search search;  // the block's\n  VEXA_POISON_SHARED( search );", 0),
        ("// a __shared__ mention\nconst char* t = \"__shared__ x;\";", 0),
        ("__shared__ int s[8];\n  s[0] = 1;\n", 1),
        ("__shared__ int a[4];\nVEXA_POISON_SHARED(b);", 1),
        ("__shared__ int a, b;\nVEXA_POISON_SHARED(a);", 1),
        ("extern __shared__ int dyn[];\nVEXA_POISON_SHARED(dyn);", 1),
        ("__shared__ int a;\n__shared__ int b;\nVEXA_POISON_SHARED(b);", 1),
    ]
    for text, expected in cases:
        got = problems(text)
        if len(got) != expected:
            sys.exit("self-test: %r gave %r, expected %d problem(s)" % (text, got, expected))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    self_test()
    root = sys.argv[1]
    failures = []
    declarations = 0
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")) and
                         os.path.normpath(os.path.join(rel, d)) not in SKIPPED_DIRS)
        for f in sorted(files):
            if not f.endswith(SUFFIXES):
                continue
            path = os.path.join(folder, f)
            with open(path, encoding="utf-8", errors="replace") as handle:
                text = handle.read()
            declarations += len(SHARED.findall(TOKENS.sub(blank, text)))
            for line, message in problems(text):
                failures.append("%s:%d: %s" % (os.path.relpath(path, root), line, message))
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    if declarations == 0:
        sys.exit("no __shared__ declaration found under %s" % root)
    print("%d __shared__ declarations, each poisoned at block start in the CPU build" % declarations)


if __name__ == "__main__":
    main()
