"""Every hardware-fact citation in the sources resolves inside the repository: each section sign
(§N) names a section of docs/hardware-facts.md, each source label ([S1] .. [S8], [S7a] ..,
[M]) is one its table of sources explains, and nothing cites the fact files the project was
written from, which are not in it. Exit status 1 with the citations that do not resolve."""

import os
import re
import sys

ROOT = sys.argv[1]
FOLDERS = ["app", "hx711", "board", "emu", "model", "tools", "tests", "bench", "cmake", "scripts"]
SUFFIXES = (".h", ".cpp", ".ld", ".py", ".cmake", ".txt", ".sh")
OUTSIDE = re.compile(r"psoc4ble-registers\.md|hx711-datasheet\.md|toolchain-and-emulator\.md|"
                     r"shared/facts|fact sheet")


def main():
    with open(os.path.join(ROOT, "docs", "hardware-facts.md"), encoding="utf-8") as f:
        doc = f.read()
    sections = set(re.findall(r"^## §(\d+)", doc, re.M))
    sources = doc[doc.index("## Sources"):doc.index("## §1")]
    labels = set(re.findall(r"\[(S\d+[a-e]?|M)\]", sources))
    faults = []
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in files:
                if not name.endswith(SUFFIXES) or name == os.path.basename(__file__):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        where = "%s:%d" % (os.path.relpath(path, ROOT), n)
                        for s in re.findall(r"§(\d+)", line):
                            if s not in sections:
                                faults.append("%s: §%s is no section of hardware-facts.md" % (where, s))
                        for s in re.findall(r"\[(S\d+[a-e]?|M)\]", line):
                            if s not in labels:
                                faults.append("%s: [%s] is no source of hardware-facts.md" % (where, s))
                        if OUTSIDE.search(line):
                            faults.append("%s: cites a document outside the repository" % where)
    for f in faults:
        print("facts_check: " + f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
