"""Checks an SVD file the way a debugger's peripheral view reads it: well-formed XML, every
register inside its peripheral's address block at an offset of its own and word-aligned, every
field inside its 32-bit register without overlapping another, every enumerated value fitting its
field. Exit status 1 with the faults listed."""

import sys
import xml.etree.ElementTree as ET


def number(text):
    return int(text, 0)


def faults(path):
    out = []
    root = ET.parse(path).getroot()
    peripherals = root.findall("./peripherals/peripheral")
    if not peripherals:
        out.append("no peripherals")
    names = set()
    for p in peripherals:
        pname = p.findtext("name")
        if pname in names:
            out.append("peripheral %s twice" % pname)
        names.add(pname)
        size = number(p.findtext("./addressBlock/size"))
        offsets = {}
        for r in p.findall("./registers/register"):
            rname = "%s.%s" % (pname, r.findtext("name"))
            off = number(r.findtext("addressOffset"))
            if off % 4 or off + 4 > size:
                out.append("%s at offset %#x: not a word inside the block" % (rname, off))
            if off in offsets:
                out.append("%s and %s share offset %#x" % (rname, offsets[off], off))
            offsets[off] = rname
            used = 0
            for f in r.findall("./fields/field"):
                fname = "%s.%s" % (rname, f.findtext("name"))
                lsb, width = number(f.findtext("bitOffset")), number(f.findtext("bitWidth"))
                if width < 1 or lsb + width > 32:
                    out.append("%s: bits %d+%d outside the register" % (fname, lsb, width))
                    continue
                mask = ((1 << width) - 1) << lsb
                if used & mask:
                    out.append("%s overlaps another field" % fname)
                used |= mask
                for v in f.findall("./enumeratedValues/enumeratedValue"):
                    if number(v.findtext("value")) >= 1 << width:
                        out.append("%s: value %s does not fit" % (fname, v.findtext("name")))
    return out


if __name__ == "__main__":
    found = faults(sys.argv[1])
    for f in found:
        print("svd_check: " + f, file=sys.stderr)
    sys.exit(1 if found else 0)
