#!/usr/bin/env python3
"""Turns an edition file (plus the public services file, plus for a release the settings file kept outside the repo)
into edition_settings.h / edition_settings.cpp.

Values that must not stand in the executable in the clear are written XOR-ed with a keystream and are decoded at run
time (app/scrambled_text.h). The data lives in the .cpp so no other translation unit can fold the decoding at compile
time.

Usage: gen_edition.py --editions DIR --edition NAME [--settings FILE] --out-dir DIR
"""
import argparse
import base64
import hashlib
import json
import os
import sys

PLAIN_TEXTS = {
    # key -> C++ name; wide strings compared against hosts and addresses
    "platform_net_domain": "kPlatformNetDomain",
    "platform_com_domain": "kPlatformComDomain",
    "alt_brand_com_domain": "kAltBrandComDomain",
    "platform_file_host": "kPlatformFileHost",
    "youtube_main_domain": "kYouTubeMainDomain",
    "youtube_short_domain": "kYouTubeShortDomain",
    "youtube_embed_host": "kYouTubeEmbedHost",
    "zoom_main_domain": "kZoomMainDomain",
}

SCRAMBLED_TEXTS = {
    "api_user_agent": "kApiUserAgent",
    "os_version_module": "kOsVersionModule",
    "os_version_routine": "kOsVersionRoutine",
    "diagnostic_scramble_key": "kDiagnosticScrambleKey",
    "custom_script_endpoint": "kCustomScriptEndpoint",
    "content_endpoint_path": "kContentEndpointPath",
    "content_form_key_token": "kContentFormKeyToken",
    "content_form_key_link_id": "kContentFormKeyLinkId",
    "content_wrapper_key": "kContentWrapperKey",
    "content_key_type": "kContentKeyType",
    "content_key_url": "kContentKeyUrl",
    "content_key_video_url": "kContentKeyVideoUrl",
    "content_key_watermark": "kContentKeyWatermark",
    "content_key_id": "kContentKeyId",
    "pin_endpoint": "kPinEndpoint",
    "pin_api_header_value": "kPinApiHeaderValue",
    "builtin_pin_host_pattern": "kBuiltinPinHostPattern",
    "version_endpoint": "kVersionEndpoint",
    "version_path": "kVersionPath",
    "browser_arguments_head": "kBrowserArgumentsHead",
    "init_start_address": "kInitStartAddress",
    "init_home_address": "kInitHomeAddress",
    "home_reset_value": "kHomeResetValue",
    "runtime_installer_address": "kRuntimeInstallerAddress",
}

EXACT_LENGTHS = {
    "diagnostic_scramble_key": 16,
    "pin_api_header_value": 27,
    "browser_arguments_head": 42,
}

EDITION_KEYS = set(PLAIN_TEXTS) - {"youtube_main_domain", "youtube_short_domain", "youtube_embed_host",
                                   "zoom_main_domain"}
EDITION_KEYS |= set(SCRAMBLED_TEXTS) | {"link_key_base64", "builtin_pins"}


class SettingsError(Exception):
    pass


def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except OSError as e:
        raise SettingsError(f"cannot read {path}: {e.strerror}")
    except json.JSONDecodeError as e:
        raise SettingsError(f"{path} is not valid JSON: {e}")


def gather(editions_dir, edition, settings_path):
    public = load_json(os.path.join(editions_dir, "public.json"))
    own = load_json(os.path.join(editions_dir, edition + ".json"))
    values = {k: v for k, v in public.items() if not k.startswith("_")}
    outside = own.pop("from_settings_file", [])
    values.update({k: v for k, v in own.items() if not k.startswith("_")})
    if outside:
        if not settings_path:
            raise SettingsError(
                f"the '{edition}' edition takes its platform values and secrets from a settings file outside the "
                f"repository: configure with -DORVEL_RELEASE_SETTINGS=/path/to/{edition}-settings.json holding "
                f"{', '.join(outside)}")
        secret = load_json(settings_path)
        missing = [k for k in outside if k not in secret]
        if missing:
            raise SettingsError(f"{settings_path} lacks: {', '.join(missing)}")
        values.update({k: secret[k] for k in outside})
    missing = sorted(EDITION_KEYS - set(values))
    if missing:
        raise SettingsError(f"edition '{edition}' lacks: {', '.join(missing)}")
    return values


def validate(v):
    for key, length in EXACT_LENGTHS.items():
        if len(v[key]) != length:
            raise SettingsError(f"{key} must be {length} characters, not {len(v[key])}")
    if not all(0x21 <= ord(c) <= 0x7E for c in v["diagnostic_scramble_key"]):
        raise SettingsError("diagnostic_scramble_key must be printable ASCII")
    for key in SCRAMBLED_TEXTS:
        if not v[key].isascii():
            raise SettingsError(f"{key} must be ASCII")
    for key in ("content_endpoint_path", "version_path"):
        if not v[key].startswith("/"):
            raise SettingsError(f"{key} must begin with '/'")
    try:
        link_key = base64.b64decode(v["link_key_base64"], validate=True)
    except ValueError:
        raise SettingsError("link_key_base64 is not Base64")
    if len(link_key) != 32:
        raise SettingsError("link_key_base64 must hold 32 bytes")
    pins = v["builtin_pins"]
    if len(pins) != 4:
        raise SettingsError("builtin_pins must list four pins")
    for pin in pins:
        if len(pin) != 44 or len(base64.b64decode(pin, validate=True)) != 32:
            raise SettingsError(f"builtin pin {pin!r} is not a 44-character pin-sha256 value")
    if len(v["meeting_service_domains"]) != 7:
        raise SettingsError("meeting_service_domains must list seven domains")
    hosts = allowed_hosts(v)
    if len(hosts) != 39:
        raise SettingsError(f"the navigation allow-list must hold 39 hosts, not {len(hosts)}")
    for host in hosts + v["meeting_service_domains"] + [v[k] for k in PLAIN_TEXTS]:
        if not host or host != host.lower() or not host.isascii():
            raise SettingsError(f"host {host!r} must be lower-case ASCII")
    return link_key


def allowed_hosts(v):
    return ([v["platform_net_domain"], v["platform_com_domain"], v["alt_brand_com_domain"]]
            + v["video_cdn_delivery_domains"] + v["video_cdn_brand_domains"]
            + [v["second_video_cdn_domain"], v["further_video_host_domain"]]
            + v["public_allowed_hosts"])


def keystream_seed(edition, name):
    return int.from_bytes(hashlib.sha256(f"{edition}/{name}".encode()).digest()[:8], "little") | 1


def scramble(data, seed):
    # Must match RevealInto in app/scrambled_text.h (splitmix64 keystream, 8 bytes per step, little-endian).
    out = bytearray()
    state = seed
    word = 0
    for i, b in enumerate(data):
        if i % 8 == 0:
            state = (state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
            z = state
            z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
            z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
            word = z ^ (z >> 31)
        out.append(b ^ ((word >> (8 * (i % 8))) & 0xFF))
    return bytes(out)


def wide_literal(text):
    return 'L"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def byte_array(data):
    return ", ".join(f"0x{b:02x}" for b in data) or "0x00"


def emit(edition, v, link_key, out_dir):
    header = ["// Generated by tools/gen_edition.py from editions/. Do not edit.", "#pragma once", "",
              '#include "app/scrambled_text.h"', "", "#include <array>", "", "namespace edition {", "",
              f'inline constexpr char kEditionName[] = "{edition}";', ""]
    source = ["// Generated by tools/gen_edition.py from editions/. Do not edit.",
              '#include "edition_settings.h"', "", "namespace edition {", "namespace {", ""]
    definitions = []

    for key, name in PLAIN_TEXTS.items():
        header.append(f"inline constexpr wchar_t {name}[] = {wide_literal(v[key])};")
    header.append("")

    def wide_list(name, items):
        joined = ", ".join(wide_literal(i) for i in items)
        header.append(f"inline constexpr std::array<const wchar_t*, {len(items)}> {name}{{{joined}}};")

    wide_list("kMeetingServiceDomains", v["meeting_service_domains"])
    wide_list("kAllowedNavigationHosts", allowed_hosts(v))
    wide_list("kVideoFamilyA", v["video_cdn_delivery_domains"])
    wide_list("kVideoFamilyB", [v["second_video_cdn_domain"], v["further_video_host_domain"]])
    header.append("")

    def scrambled(name, data):
        seed = keystream_seed(edition, name)
        source.append(f"const unsigned char {name}Data[] = {{{byte_array(scramble(data, seed))}}};")
        definitions.append(f"const ScrambledText {name}{{{name}Data, {len(data)}, 0x{seed:016x}ull}};")
        return name

    for key, name in SCRAMBLED_TEXTS.items():
        header.append(f"extern const ScrambledText {scrambled(name, v[key].encode('ascii'))};")
    header.append(f"extern const ScrambledText {scrambled('kLinkKey', link_key)};")
    pin_names = [scrambled(f"kBuiltinPin{i}", p.encode("ascii")) for i, p in enumerate(v["builtin_pins"])]
    header.append(f"extern const std::array<ScrambledText, {len(pin_names)}> kBuiltinPins;")
    definitions.append(f"const std::array<ScrambledText, {len(pin_names)}> kBuiltinPins{{"
                       + ", ".join(pin_names) + "};")

    header += ["", "}  // namespace edition", ""]
    source += ["", "}  // namespace", ""] + definitions + ["", "}  // namespace edition", ""]

    os.makedirs(out_dir, exist_ok=True)
    for name, lines in (("edition_settings.h", header), ("edition_settings.cpp", source)):
        path = os.path.join(out_dir, name)
        text = "\n".join(lines)
        if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--editions", required=True)
    parser.add_argument("--edition", required=True)
    parser.add_argument("--settings", default="")
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    try:
        values = gather(args.editions, args.edition, args.settings)
        link_key = validate(values)
    except SettingsError as e:
        print(f"edition settings: {e}", file=sys.stderr)
        return 1
    emit(args.edition, values, link_key, args.out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
