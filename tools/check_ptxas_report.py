#!/usr/bin/env python3
"""Fails when a kernel of the CUDA build would fail or slow down on a GPU, from the ptxas
resource report (nvcc -Xptxas -v) in a build log: register spills, more local memory (stack
frame) per thread than the budget, or more registers than a block can hold (65536 per block
on every supported architecture). A kernel with __launch_bounds__ is held within its bound by
ptxas itself (it spills rather than exceed it, and spills fail here); any other kernel may be
launched with up to 1024 threads, so it must fit 64 registers per thread.

A kernel named with --cpu-only is the second shape of a job that only devices where a CUDA thread
is costly (the CPU stand-in) launch; GPUs run its cooperative sibling, so its GPU resources are
reported but not held to the limits.

usage: check_ptxas_report.py BUILD_LOG SOURCE_DIR [--local-budget BYTES] [--cpu-only KERNEL ...]
"""
import argparse
import pathlib
import re
import sys

REGISTERS_PER_BLOCK = 65536
MAX_THREADS = 1024


def base_name(mangled):
    """The unqualified function name of an Itanium-mangled name (or the name itself)."""
    m = re.match(r"_Z(N(?:[rVK]*))?", mangled)
    if not m:
        return mangled
    pos, last = m.end(), mangled
    while pos < len(mangled) and mangled[pos].isdigit():
        n = re.match(r"\d+", mangled[pos:]).group(0)
        pos += len(n)
        last = mangled[pos:pos + int(n)]
        pos += int(n)
        if not m.group(1):
            break
    return last


def bounded_kernels(source_dir):
    """Kernels declared with __launch_bounds__, and those of them whose bound the CPU build
    records (VEXA_RECORD_LAUNCH_BOUNDS), as found in the sources."""
    names, recorded = set(), set()
    declared = re.compile(r"__global__\s+void\s+__launch_bounds__\s*\((?:[^()]|\([^()]*\))*\)\s*(\w+)")
    records = re.compile(r"VEXA_RECORD_LAUNCH_BOUNDS\(\s*(?:\w+::)*(\w+)")
    root = pathlib.Path(source_dir)
    for path in root.rglob("*"):
        if path.suffix in (".cu", ".cuh", ".h") and not path.relative_to(root).parts[0].startswith("build"):
            text = path.read_text(errors="replace")
            names.update(declared.findall(text))
            recorded.update(records.findall(text))
    return names, recorded


def allocated_registers(registers, threads):
    """Registers a block takes: per warp, 32 threads' worth rounded up to 256."""
    per_warp = (registers * 32 + 255) // 256 * 256
    return per_warp * ((threads + 31) // 32)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("source_dir")
    parser.add_argument("--local-budget", type=int, default=3072, help="stack frame bytes per thread")
    parser.add_argument("--cpu-only", action="append", default=[], help="kernel that GPUs never launch")
    args = parser.parse_args()

    bounded, recorded = bounded_kernels(args.source_dir)
    for name in sorted(bounded - recorded):
        print(f"check_ptxas_report: warning: {name} has __launch_bounds__ that the CPU build does not record "
              "(VEXA_RECORD_LAUNCH_BOUNDS), so the stand-in cannot refuse launches above it", file=sys.stderr)
    entries = {}
    current = None
    for line in open(args.log, errors="replace"):
        m = re.search(r"Compiling entry function '([^']+)' for '(sm_\d+)'", line)
        if m:
            current = (m.group(1), m.group(2))
            entries[current] = {}
            continue
        if current is None:
            continue
        m = re.search(r"(\d+) bytes stack frame, (\d+) bytes spill stores, (\d+) bytes spill loads", line)
        if m:
            entries[current].update(stack=int(m.group(1)), stores=int(m.group(2)), loads=int(m.group(3)))
        m = re.search(r"Used (\d+) registers", line)
        if m:
            entries[current]["registers"] = int(m.group(1))
            current = None

    if not entries:
        print("check_ptxas_report: no kernels in the ptxas report of " + args.log, file=sys.stderr)
        return 1
    faults = []
    for (kernel, arch), e in sorted(entries.items()):
        name = base_name(kernel)
        where = f"{name} ({kernel}) for {arch}"
        if name in args.cpu_only:
            continue
        if e.get("stores", 0) or e.get("loads", 0):
            faults.append(f"{where}: spills {e['stores']} bytes stored, {e['loads']} loaded")
        if e.get("stack", 0) > args.local_budget:
            faults.append(f"{where}: {e['stack']} bytes of local memory per thread, budget {args.local_budget}")
        if name not in bounded and allocated_registers(e.get("registers", 0), MAX_THREADS) > REGISTERS_PER_BLOCK:
            faults.append(f"{where}: {e['registers']} registers do not fit a block of {MAX_THREADS} threads "
                          "(give it __launch_bounds__)")
    archs = sorted({arch for _, arch in entries})
    print(f"check_ptxas_report: {len(entries)} kernel builds for {', '.join(archs)}; "
          f"{len(faults)} over their limits (local budget {args.local_budget} bytes)")
    for f in faults:
        print("  " + f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
