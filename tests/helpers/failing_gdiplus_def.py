"""Writes the module-definition file of the failing gdiplus.dll: every function the program imports from
gdiplus.dll, GdiplusStartup bound to the recording stub and the rest to the failing one.

    failing_gdiplus_def.py OBJDUMP PROGRAM.exe OUTPUT.def
"""

import subprocess
import sys


def gdiplus_imports(objdump, program):
    listing = subprocess.run([objdump, "-p", program], capture_output=True, text=True, check=True).stdout
    names, inside = [], False
    for line in listing.splitlines():
        if line.strip().startswith("DLL Name:"):
            inside = line.split(":", 1)[1].strip().lower() == "gdiplus.dll"
            continue
        fields = line.split()
        # Rows of an import table: "<vma> <hint> <name>" (hex, decimal, name).
        if inside and len(fields) == 3 and fields[1].isdigit():
            names.append(fields[2])
    return names


def main(objdump, program, output):
    names = gdiplus_imports(objdump, program)
    if "GdiplusStartup" not in names:
        sys.exit(f"{program} imports no GdiplusStartup from gdiplus.dll: {names}")
    lines = ["LIBRARY gdiplus.dll", "EXPORTS"]
    lines += [f"    {name}=FailingGdiplusStartup" if name == "GdiplusStartup" else f"    {name}=FailingGdiplusCall"
              for name in sorted(set(names))]
    with open(output, "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
