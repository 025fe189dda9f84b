#!/usr/bin/env bash
# Makes fresh test certificates from the committed keys in tests/pki/keys into OUT_DIR:
#   root-ca -> intermediate-ca -> platform-leaf   the platform's hosts (good chain)
#   root-ca -> intermediate-ca -> other-leaf      hosts outside the platform (other chain)
#   rogue-root-ca -> rogue-leaf                   every host, as an intercepting security program would (rogue chain)
#   root-ca -> intermediate-ca -> code-signing    Authenticode signatures of the test platform's downloads
# The keys never change: the local edition's built-in pins are the SPKI SHA-256 of root-ca, intermediate-ca,
# backup-1 and backup-2. Only the certificates are new on every run (fresh serials, valid for 30 days).
#
# Usage: make_pki.sh OUT_DIR
# Writes <name>.pem (certificate), root-ca.der, rogue-root-ca.der, <chain>-chain.pem (leaf first, root last: the
# server sends the whole chain) for good, other and rogue, code-signing-chain.pem (the signer first, for
# osslsigncode -certs), and pins.json ({"<key name>": "<pin-sha256>"} for every key).
set -euo pipefail
out=${1:?usage: make_pki.sh OUT_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
keys=$here/keys
mkdir -p "$out"
out=$(cd "$out" && pwd)

# "DNS:a,DNS:b" from the hosts of one kind in hosts.txt (all hosts when no kind is given).
san() {
    awk -v kind="${1:-}" '!/^#/ && NF == 2 && (kind == "" || $1 == kind) { printf "%sDNS:%s", sep, $2; sep = "," }' \
        "$here/hosts.txt"
}

cat >"$out/ext.cnf" <<EOF
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[platform]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = $(san platform)
[other]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = $(san partner)
[rogue]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = $(san)
[codesign]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
EOF

serial() { echo "0x$(openssl rand -hex 16)"; }

# self_signed NAME SUBJECT
self_signed() {
    openssl req -new -x509 -key "$keys/$1.key" -subj "$2" -days 30 -sha256 -set_serial "$(serial)" \
        -config "$out/ext.cnf" -extensions root -out "$out/$1.pem" 2>"$out/openssl.log"
    openssl x509 -in "$out/$1.pem" -outform DER -out "$out/$1.der"
}

# issued NAME SUBJECT ISSUER SECTION
issued() {
    openssl req -new -key "$keys/$1.key" -subj "$2" -out "$out/$1.csr" 2>"$out/openssl.log"
    openssl x509 -req -in "$out/$1.csr" -CA "$out/$3.pem" -CAkey "$keys/$3.key" -set_serial "$(serial)" \
        -days 30 -sha256 -extfile "$out/ext.cnf" -extensions "$4" -out "$out/$1.pem" 2>"$out/openssl.log"
    rm -f "$out/$1.csr"
}

self_signed root-ca "/O=Kembra Test/CN=Kembra Test Root CA"
issued intermediate-ca "/O=Kembra Test/CN=Kembra Test Intermediate CA" root-ca intermediate
issued platform-leaf "/O=Kembra Test/CN=kembra-net.test" intermediate-ca platform
issued other-leaf "/O=Pinned Partner Test/CN=cdn.pinned-partner.test" intermediate-ca other
self_signed rogue-root-ca "/O=Web Shield Test/CN=Web Shield Test Interception Root"
issued rogue-leaf "/O=Web Shield Test/CN=kembra-net.test" rogue-root-ca rogue
issued code-signing "/O=Kembra Test/CN=Kembra Test Code Signing" intermediate-ca codesign

cat "$out/platform-leaf.pem" "$out/intermediate-ca.pem" "$out/root-ca.pem" >"$out/good-chain.pem"
cat "$out/other-leaf.pem" "$out/intermediate-ca.pem" "$out/root-ca.pem" >"$out/other-chain.pem"
cat "$out/rogue-leaf.pem" "$out/rogue-root-ca.pem" >"$out/rogue-chain.pem"
cat "$out/code-signing.pem" "$out/intermediate-ca.pem" "$out/root-ca.pem" >"$out/code-signing-chain.pem"

{
    echo "{"
    sep=""
    for key in "$keys"/*.key; do
        name=$(basename "$key" .key)
        pin=$(openssl pkey -in "$key" -pubout -outform DER | openssl dgst -sha256 -binary | openssl base64 -A)
        printf '%s  "%s": "%s"' "$sep" "$name" "$pin"
        sep=$',\n'
    done
    printf '\n}\n'
} >"$out/pins.json"
rm -f "$out/openssl.log"
