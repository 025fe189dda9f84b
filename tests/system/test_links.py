"""The link maker against an independent reading of its output: openssl decrypts what it wrote, and the MAC is
checked over the member texts as the program checks it."""

import base64
import hashlib
import hmac
import json
import subprocess

import links
import server


def open_envelope(text, key):
    members = json.loads(base64.b64decode(text))
    expected = hmac.new(key, (members["iv"] + members["value"]).encode(), hashlib.sha256).hexdigest()
    assert members["mac"] == expected
    return subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.hex(),
                           "-iv", base64.b64decode(members["iv"]).hex()],
                          input=base64.b64decode(members["value"]), capture_output=True, check=True).stdout


def test_link_carries_three_envelopes_under_the_edition_key():
    key = base64.b64decode(server.load_edition()["link_key_base64"])
    assert links.KEY == key
    parts = ("tok+en/ä", "https://files.kembra-net.test/a b.pdf", "orvel-quint.kembra-net.test")
    made = links.link(*parts)
    assert made.startswith("orvel-quint:")
    envelopes = made[len("orvel-quint:"):].split(":")
    assert [open_envelope(e, key).decode() for e in envelopes] == list(parts)
    # Each envelope has an IV of its own: the same text twice gives two envelopes.
    again = links.envelope(parts[0])
    assert again != envelopes[0] and open_envelope(again, key).decode() == parts[0]
