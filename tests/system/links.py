"""Content links for the system tests, made as the platform's site makes them, with the local edition's link key.

    link("access-value", "48213", "https://orvel-quint.kembra-net.test")   # API record
    link("access-value", "https://files.kembra-net.test/a.pdf", "orvel-quint.kembra-net.test")   # direct address
    envelope("text")                      # one envelope: Base64 of {"iv", "value", "mac"}
    envelope_members("text")              # the three member texts, to tamper with before envelope_of(...)
    link_of([part1, part2, part3])        # "orvel-quint:" + parts joined by ':' (any texts, for broken links)

The encrypter itself (AES-256-CBC with PKCS#7 through the `openssl enc` command line, HMAC-SHA-256 of the "iv" text
followed by the "value" text) is tests/fixtures/make_envelopes.py, which also makes the unit tests' envelopes.
"""

import os
import sys
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))
from make_envelopes import KEY, b64, encrypt, envelope_of, mac_hex  # noqa: E402  (tests/fixtures)

SCHEME = "orvel-quint:"

__all__ = ["KEY", "SCHEME", "envelope", "envelope_members", "envelope_of", "link", "link_of"]


def _bytes(text):
    return text.encode("utf-8") if isinstance(text, str) else bytes(text)


def envelope_members(plaintext, key=KEY, iv=None):
    """{"iv", "value", "mac"} of a correct envelope of plaintext (str as UTF-8, or bytes); a fresh random IV unless
    one is given."""
    iv = os.urandom(16) if iv is None else iv
    iv_text = b64(iv)
    value_text = b64(encrypt(_bytes(plaintext), key, iv))
    return {"iv": iv_text, "value": value_text, "mac": mac_hex(iv_text + value_text, key)}


def envelope(plaintext, key=KEY, iv=None):
    """One envelope text: Base64 of the JSON object {"iv", "value", "mac"}."""
    return envelope_of(envelope_members(plaintext, key, iv))


def link_of(parts, scheme=SCHEME):
    """The scheme text followed by the parts joined by ':'."""
    return scheme + ":".join(parts)


def link(access_value, link_id, tenant_domain, key=KEY, percent_encoded=False, slashes=False):
    """A whole content link: the access value, the content-link id (or a direct http(s) address) and the tenant
    domain, each in its envelope. percent_encoded: the whole link percent-encoded, as some browsers hand it over;
    slashes: "//" after the scheme text and "/" after the payload, as the shell may pass it."""
    payload = ":".join(envelope(p, key) for p in (access_value, link_id, tenant_domain))
    if slashes:
        payload = "//" + payload + "/"
    whole = SCHEME + payload
    return urllib.parse.quote(whole, safe="") if percent_encoded else whole
