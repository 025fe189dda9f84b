#!/usr/bin/env python3
"""Checks that built executables carry the edition's secrets only in scrambled form: the link key, the pin API
header value and the User-Agent must not appear in the clear (8-bit or UTF-16), and their scrambled bytes must be
present, which shows the values were linked in at all.

Usage: check_edition_bytes.py --editions DIR --edition NAME EXE...
"""
import argparse
import base64
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import gen_edition  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--editions", required=True)
    parser.add_argument("--edition", required=True)
    parser.add_argument("executables", nargs="+")
    args = parser.parse_args()

    values = gen_edition.gather(args.editions, args.edition, "")
    secrets = {
        "kLinkKey": base64.b64decode(values["link_key_base64"]),
        "kPinApiHeaderValue": values["pin_api_header_value"].encode("ascii"),
        "kApiUserAgent": values["api_user_agent"].encode("ascii"),
    }
    failures = []
    for exe in args.executables:
        data = open(exe, "rb").read()
        for name, plain in secrets.items():
            forms = {"8-bit": plain, "UTF-16": plain.decode("latin-1").encode("utf-16-le"),
                     "Base64": base64.b64encode(plain)}
            for form, needle in forms.items():
                if needle in data:
                    failures.append(f"{exe}: {name} stands in the clear ({form})")
            scrambled = gen_edition.scramble(plain, gen_edition.keystream_seed(args.edition, name))
            if scrambled not in data:
                failures.append(f"{exe}: the scrambled {name} is missing (was it linked in?)")
    for failure in failures:
        print(failure)
    checked = len(args.executables) * len(secrets)
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
