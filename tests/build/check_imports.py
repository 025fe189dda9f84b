#!/usr/bin/env python3
"""Checks that an executable does not import libraries it loads only when a feature first needs them: every
library in its import table is loaded (with what it pulls in) before the program's first line runs. The spooler's
library is one: it pulls in more libraries and connects to the print service, at every start, for a feature most
starts never use.

Usage: check_imports.py EXE...   Prints each executable's imported libraries; exit code 1 when one imports a
library named in DEFERRED (or its import table cannot be read), 0 otherwise.
"""
import struct
import sys

# Loaded on first use with LoadLibraryExW (app/spooler_library.h, app/system_library.h): the spooler for printing,
# urlmon and wintrust for the runtime installer's download and signature check, dwmapi for the printer dialog's frame.
DEFERRED = {"winspool.drv", "compstui.dll", "urlmon.dll", "wintrust.dll", "dwmapi.dll"}


def imported_libraries(data):
    """The names of the libraries in a PE32+ file's import directory, lower case, in table order."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections_count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        raise ValueError("not a PE32+ file")
    import_rva = struct.unpack_from("<I", data, optional + 112 + 8)[0]  # data directory 1: imports
    sections = []
    for i in range(sections_count):
        at = optional + optional_size + 40 * i
        size, address, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
        sections.append((address, max(size, raw_size), raw_at))

    def offset(rva):
        for address, size, raw_at in sections:
            if address <= rva < address + size:
                return rva - address + raw_at
        raise ValueError(f"RVA {rva:#x} is in no section")

    names = []
    at = offset(import_rva)
    while True:
        lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", data, at)
        if not (lookup or name_rva or thunks):
            return names
        start = offset(name_rva)
        names.append(data[start:data.index(b"\0", start)].decode("ascii").lower())
        at += 20


def main(paths):
    failed = False
    for path in paths:
        with open(path, "rb") as file:
            data = file.read()
        try:
            names = imported_libraries(data)
        except (ValueError, struct.error) as error:
            print(f"{path}: cannot read the import table: {error}")
            failed = True
            continue
        print(f"{path}: {', '.join(names)}")
        deferred = sorted(set(names) & DEFERRED)
        if deferred:
            print(f"{path}: imports {', '.join(deferred)}, which it must load only when first needed")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]) if len(sys.argv) > 1 else 2)
