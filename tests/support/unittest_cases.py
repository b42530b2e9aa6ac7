#!/usr/bin/env python3
"""The unittest cases of a test module, for CMake to register one CTest test each.

usage: unittest_cases.py --build plain|sanitized MODULE.py...

Prints one line per case, "module Class.test_name LABELS COST" (LABELS joined by commas, COST
"-" when the case sets none), for every test_ method of every class of each MODULE that derives
from a TestCase. The modules are read, not imported: nothing of them runs. A case is fast and
of no kind unless its class or itself is decorated with ctest(...) (the case's arguments over
its class's):

    @ctest("long")                          the tier in a plain build
    @ctest(kind="emulator")                 the kinds, a name or a tuple (() for none)
    @ctest(sanitized="long")                the tier under the sanitizers, or "skip"
    @ctest(cost=6)                          CTest's COST, for the scheduler

Under the sanitizers a case whose plain tier is long is skipped unless it says otherwise (a
whole run there takes minutes). Exits 1, naming the place, when a decorator's arguments are not
literals, a tier is unknown, or two cases of a module share a name.
"""
import argparse
import ast
import os
import sys

TIERS = ("fast", "long")
SANITIZED = TIERS + ("skip",)


class Bad(Exception):
    pass


def literal(node, where):
    try:
        return ast.literal_eval(node)
    except ValueError:
        raise Bad("%s: ctest() takes literals only" % where) from None


def decoration(node, where):
    """The ctest(...) arguments of a function's or a class's decorator, as a dict; {} when it
    has none."""
    for d in node.decorator_list:
        if not isinstance(d, ast.Call):
            continue
        name = d.func.attr if isinstance(d.func, ast.Attribute) else getattr(d.func, "id", "")
        if name != "ctest":
            continue
        args = {}
        if d.args:
            args["tier"] = literal(d.args[0], where)
        for k in d.keywords:
            args[k.arg] = literal(k.value, where)
        return args
    return {}


def test_classes(tree):
    """Classes deriving, directly or through a class of the module, from a TestCase."""
    bases = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            bases[node.name] = [b.attr if isinstance(b, ast.Attribute) else getattr(b, "id", "")
                                for b in node.bases]

    def is_test(name, seen=()):
        for b in bases.get(name, []):
            if b.endswith("TestCase") or (b in bases and b not in seen and
                                          is_test(b, seen + (name,))):
                return True
        return False

    return [n for n in tree.body if isinstance(n, ast.ClassDef) and is_test(n.name)]


def cases(path, build):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    module = os.path.splitext(os.path.basename(path))[0]
    out, seen = [], {}
    for cls in test_classes(tree):
        defaults = decoration(cls, "%s:%d: %s" % (path, cls.lineno, cls.name))
        for func in cls.body:
            if not isinstance(func, ast.FunctionDef) or not func.name.startswith("test_"):
                continue
            where = "%s:%d: %s.%s" % (path, func.lineno, cls.name, func.name)
            if func.name in seen:
                raise Bad("%s: a second case of that name (the first in %s)"
                          % (where, seen[func.name]))
            seen[func.name] = cls.name
            args = dict(defaults, **decoration(func, where))
            tier = args.get("tier", "fast")
            kinds = args.get("kind", ())
            if isinstance(kinds, str):
                kinds = (kinds,)
            sanitized = args.get("sanitized", "skip" if tier == "long" else tier)
            if tier not in TIERS or sanitized not in SANITIZED:
                raise Bad("%s: tier %r, sanitized %r" % (where, tier, sanitized))
            if build == "sanitized":
                if sanitized == "skip":
                    continue
                tier = sanitized
            cost = args.get("cost")
            out.append("%s %s.%s %s %s" % (module, cls.name, func.name,
                                           ",".join((tier,) + tuple(kinds)),
                                           "-" if cost is None else cost))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                 epilog="\n".join(__doc__.splitlines()[2:]),
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", choices=("plain", "sanitized"), required=True)
    ap.add_argument("modules", nargs="+", metavar="MODULE")
    a = ap.parse_args()
    try:
        found = [line for m in a.modules for line in cases(m, a.build)]
    except (OSError, SyntaxError, Bad) as e:
        print("unittest_cases: %s" % e, file=sys.stderr)
        return 1
    print("\n".join(found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
