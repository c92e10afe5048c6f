#!/usr/bin/env python3
"""Version answers of Windows plug-in DLLs, read from the bytes of the files.

    peversion.py LIBRARY.dll...

Prints for each library the line that qelversion prints when it loads one:

    MODULE <TAB> V130 <compile date> <compile time> <TAB> vxbld00 info strings joined by '|'

for DLLs that nothing here can load (32-bit Windows).  A PE file's pointers
to its constant data hold the addresses at the preferred image base, so the
structures are followed as the loaded library would see them:

- the module name: the module descriptor's 256-byte name field;
- the version routine's answer: "V130" with the compile date and time of the
  module's own source, which the trace unit block of that source (400, 32768,
  then the file name, date and time as pointer and length) holds;
- vxbld00's answer: the info list, the array of pointers whose third entry
  points to "runtime/vxbld00.cpp", ended by a null pointer.

Exit status 1 when a file is no PE file or a structure is not found.
"""
import re
import struct
import sys


class PeError(Exception):
    pass


class Pe:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise PeError("not a PE file")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise PeError("not a PE file")
        nsect, optsize = struct.unpack_from("<H", d, pe + 6)[0], struct.unpack_from("<H", d, pe + 20)[0]
        opt = pe + 24
        magic = struct.unpack_from("<H", d, opt)[0]
        if magic == 0x10B:
            self.ptr, self.base = 4, struct.unpack_from("<I", d, opt + 28)[0]
        elif magic == 0x20B:
            self.ptr, self.base = 8, struct.unpack_from("<Q", d, opt + 24)[0]
        else:
            raise PeError("unknown optional header")
        self.sections = []
        for i in range(nsect):
            s = opt + optsize + 40 * i
            vsize, rva, rawsize, raw = struct.unpack_from("<IIII", d, s + 8)
            self.sections.append((rva, max(vsize, rawsize), raw, rawsize))

    def va_of(self, off):
        for rva, size, raw, rawsize in self.sections:
            if raw <= off < raw + rawsize:
                return self.base + rva + off - raw
        raise PeError("offset %#x in no section" % off)

    def off_of(self, va):
        for rva, size, raw, rawsize in self.sections:
            if self.base + rva <= va < self.base + rva + min(size, rawsize):
                return raw + va - self.base - rva
        raise PeError("address %#x in no section" % va)

    def word(self, off):
        return struct.unpack_from("<I" if self.ptr == 4 else "<Q", self.data, off)[0]

    def string_at(self, va):
        off = self.off_of(va)
        end = self.data.index(b"\0", off)
        return self.data[off:end].decode("latin-1")

    def pointers_to(self, va):
        """File offsets of the aligned pointer-sized words that hold va."""
        needle = struct.pack("<I" if self.ptr == 4 else "<Q", va)
        start = 0
        while True:
            i = self.data.find(needle, start)
            if i < 0:
                return
            if i % self.ptr == 0:
                yield i
            start = i + 1

    def strings(self, text):
        """Offsets of the zero-terminated string text (with a zero before it)."""
        for m in re.finditer(re.escape(b"\0" + text.encode() + b"\0"), self.data):
            yield m.start() + 1


def answer(path):
    pe = Pe(path)
    m = re.search(rb"(QEL[A-Z0-9]{5})\0{248}", pe.data)
    if not m:
        raise PeError("no module descriptor")
    module = m.group(1).decode()
    if not any(True for _ in pe.strings("V130")):
        raise PeError("no version string")

    text = 8 if pe.ptr == 4 else 16   # sizeof(TrkText)
    date = time = None
    for s in pe.strings(module.lower() + ".cpp"):
        for p in pe.pointers_to(pe.va_of(s)):
            if p >= 8 and struct.unpack_from("<ii", pe.data, p - 8) == (400, 32768):
                date = pe.string_at(pe.word(p + text))
                time = pe.string_at(pe.word(p + 2 * text))
    if date is None:
        raise PeError("no trace unit block of %s.cpp" % module.lower())

    info = None
    for s in pe.strings("runtime/vxbld00.cpp"):
        for p in pe.pointers_to(pe.va_of(s)):
            first = p - 2 * pe.ptr
            words = [pe.word(first + k * pe.ptr) for k in range(19)]
            if words[18] == 0 and all(words[:18]):
                info = [pe.string_at(w) for w in words[:18]]
    if info is None:
        raise PeError("no vxbld00 info list")
    return "%s\tV130 %s %s\t%s" % (module, date, time, "|".join(info))


def main(argv):
    if len(argv) < 2:
        print("usage: peversion.py LIBRARY.dll...", file=sys.stderr)
        return 2
    rc = 0
    for path in argv[1:]:
        try:
            print(answer(path))
        except (OSError, PeError, ValueError, struct.error) as e:
            print("peversion.py: %s: %s" % (path, e), file=sys.stderr)
            rc = 1
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv))
