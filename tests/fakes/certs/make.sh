#!/usr/bin/env bash
# Makes the test certificates in this folder again (they are checked in, so tests need no
# openssl): a test authority, and server certificates signed by it or by themselves; and an
# authority nobody trusts ("rogue") with two localhost certificates under it, each served with the
# chain up to that root. Test-only keys; nothing here is trusted outside the tests, which add the
# test authority through SSL_CERT_FILE.
# Dates are fixed and start in the past, so a clock a little behind does not fail the tests.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
from=20250101000000Z
until=21250101000000Z
mkdir -p "$work/ca"
: >"$work/ca/index"
echo 1000 >"$work/ca/serial"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = t
[t]
dir = $work/ca
database = \$dir/index
serial = \$dir/serial
new_certs_dir = \$dir
default_md = sha256
policy = p
unique_subject = no
[p]
commonName = supplied
CNF

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# issue NAME SUBJECT EXTENSIONS START END [SIGNER]: NAME.key and NAME.pem, signed by the test
# authority, by NAME.key itself ("self"), or by the authority SIGNER, whose certificate then
# follows NAME's in NAME.pem
issue() {
    key "$1.key"
    openssl req -new -key "$1.key" -subj "/CN=$2" -out "$work/$1.csr"
    printf '%b\n' "$3" >"$work/$1.ext"
    local signer=(-cert ca.pem -keyfile ca.key)
    case "${6:-}" in
        "") ;;
        self) signer=(-selfsign -keyfile "$1.key") ;;
        *) signer=(-cert "$6.pem" -keyfile "$6.key") ;;
    esac
    openssl ca -batch -config "$work/ca.cnf" "${signer[@]}" -in "$work/$1.csr" \
        -startdate "$4" -enddate "$5" -extfile "$work/$1.ext" -notext -out "$1.pem" 2>/dev/null
    case "${6:-}" in "" | self) ;; *) cat "$6.pem" >>"$1.pem" ;; esac
}
leaf='basicConstraints=CA:FALSE\nsubjectAltName='
host='DNS:localhost,IP:127.0.0.1,IP:::1'
authority='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign'
issue ca "Tolvik Test Authority" "$authority" $from $until self
issue rogue "Untrusted Test Authority" "$authority" $from $until self
issue server localhost "$leaf$host" $from $until
issue other other.example "${leaf}DNS:other.example" $from $until
issue expired localhost "$leaf$host" 20000101000000Z 20010101000000Z
issue self localhost "$leaf$host" $from $until self
issue pin-a localhost "$leaf$host" $from $until rogue
issue pin-b localhost "$leaf$host" $from $until rogue
