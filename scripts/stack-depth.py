#!/usr/bin/env python3
"""Worst-case stack depth of a Cortex-M0 image, from its machine code.

Reads the disassembly of the linked image (the C library's code included, which has no
compiler stack-usage files), takes each function's frame from its pushes and stack-pointer
subtractions, follows its calls (bl, tail-call branches to another function, and indirect
calls through a register to any function whose address the image stores), and prints the
deepest path from each entry point.

usage: stack-depth.py IMAGE.elf [ENTRY ...] [--indirect CALLER=CALLEE,...] [--limit BYTES]
                      [--summary FILE]

Names are printed demangled, without their parameter lists. --summary writes one line a entry,
"<bytes> B from <entry>: <function> <frame> > ...", to FILE instead of printing the paths (the
device build's size report shows it); problems are printed either way.

An indirect call is taken to reach every function whose address the code stores, unless
--indirect names what that caller's indirect calls can reach (e.g. the output callback of the C
library's formatted output).
Exit status 1 when a path exceeds --limit, or when the depth cannot be bounded (recursion or a
stack pointer moved by a register).
"""
import argparse
import re
import subprocess
import sys

FUNC = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
INSN = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")
REGLIST = re.compile(r"\{([^}]*)\}")


def reg_count(text):
    m = REGLIST.search(text)
    if not m:
        return 0
    n = 0
    for part in m.group(1).split(","):
        part = part.strip()
        if "-" in part:
            a, b = part.split("-")
            n += int(b.strip()[1:]) - int(a.strip()[1:]) + 1
        elif part:
            n += 1
    return n


def parse(objdump, image):
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", image], check=True,
                         capture_output=True, text=True).stdout
    funcs = {}      # name -> dict(frame, calls:set, indirect:bool, dynamic:bool)
    starts = {}     # address -> name
    words = set()   # literal words stored in the code
    cur, name = None, None
    for line in out.splitlines():
        m = FUNC.match(line)
        if m:
            addr, name = int(m.group(1), 16), m.group(2)
            cur = {"frame": 0, "calls": set(), "indirect": False, "dynamic": False}
            funcs[name] = cur
            starts[addr] = name
            continue
        m = INSN.match(line)
        if not m or cur is None:
            continue
        op, args = m.group(2), m.group(3)
        if op == ".word":
            try:
                words.add(int(args.split()[0], 16))
            except ValueError:
                pass
            continue
        if op == "push":
            cur["frame"] += 4 * reg_count(args)
        elif op in ("sub", "subs") and args.startswith("sp,"):
            imm = re.search(r"#(\d+)", args)
            if imm:
                cur["frame"] += int(imm.group(1))
            else:
                cur["dynamic"] = True
        elif op in ("add", "adds") and args.startswith("sp,") and "#-" in args:
            cur["frame"] += int(re.search(r"#-(\d+)", args).group(1))
        elif op in ("mov", "movs") and args.startswith("sp,"):
            cur["dynamic"] = True
        elif op == "bl" or op.startswith("b") and "<" in args:
            t = re.search(r"<([^>+]+)(\+0x[0-9a-f]+)?>", args)
            # A bl into the function's own body is a long branch (Thumb-1 has no b.w), not a
            # call; a plain branch to another function's start is a tail call.
            if t and t.group(1) != name:
                if op == "bl" or t.group(2) is None:
                    cur["calls"].add(t.group(1))
        elif op == "blx":
            cur["indirect"] = True
    taken = {starts[w - 1] for w in words if w & 1 and (w - 1) in starts}
    return funcs, taken


def worst(entry, funcs, taken, known):
    memo, problems = {}, set()

    def depth(name, stack):
        if name in memo:
            return memo[name]
        if name in stack:
            problems.add("recursion through " + name)
            return (0, [name])
        f = funcs.get(name)
        if f is None:
            return (0, [name + "?"])
        if f["dynamic"]:
            problems.add(name + " moves the stack pointer by a register")
        callees = set(f["calls"])
        if f["indirect"]:
            callees |= known.get(name, taken)
        best = (0, [])
        for c in sorted(callees):
            d = depth(c, stack | {name})
            if d[0] > best[0]:
                best = d
        result = (f["frame"] + best[0], [name] + best[1])
        memo[name] = result
        return result

    total, path = depth(entry, frozenset())
    return total, path, problems


def demangled(objdump, names):
    """{name: its demangled name without parameters}, by the toolchain's c++filt beside objdump;
    the names as they are when there is none."""
    names = sorted(set(n.rstrip("?") for n in names))
    cxxfilt = re.sub(r"objdump$", "c++filt", objdump)
    try:
        out = subprocess.run([cxxfilt], input="\n".join(names) + "\n", capture_output=True,
                             text=True, check=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        out = names
    if len(out) != len(names):
        out = names
    plain = {n: d.split("(")[0] for n, d in zip(names, out)}
    plain.update({n + "?": plain[n] + "?" for n in names})
    return plain


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("entries", nargs="*", default=["main"])
    ap.add_argument("--objdump", default="arm-none-eabi-objdump")
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--indirect", action="append", default=[], metavar="CALLER=CALLEE,...")
    ap.add_argument("--summary", metavar="FILE")
    args = ap.parse_args()
    funcs, taken = parse(args.objdump, args.image)
    known = {}
    for entry in args.indirect:
        caller, _, callees = entry.partition("=")
        known[caller] = set(filter(None, callees.split(",")))
    status = 0
    summary = []
    for entry in args.entries:
        total, path, problems = worst(entry, funcs, taken, known)
        names = demangled(args.objdump, path)
        frames = " > ".join(
            f"{names[n]} {funcs[n]['frame'] if n in funcs else '?'}" for n in path)
        summary.append(f"{total} B from {names[entry]}: {frames}\n")
        if not args.summary:
            print(f"stack: worst path from {names[entry]}: {total} bytes")
            print(f"stack:   {frames}")
        for p in sorted(problems):
            print(f"stack: from {names[entry]}: cannot bound: {p}", file=sys.stderr)
            status = 1
        if args.limit and total > args.limit:
            print(f"stack: from {names[entry]}: {total} bytes exceed the {args.limit}-byte "
                  "reservation", file=sys.stderr)
            status = 1
    if args.summary:
        with open(args.summary, "w", encoding="ascii") as out:
            out.writelines(summary)
    return status


if __name__ == "__main__":
    sys.exit(main())
