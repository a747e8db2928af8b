#!/usr/bin/env bash
# The signing step of scripts/windows (sign_windows in scripts/lib.sh) with a throwaway
# certificate: a copy of the setup program comes out with an Authenticode signature that
# osslsigncode verifies against that certificate. Without a certificate nothing is signed.
# Usage: signing.sh SETUP_EXE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$1" "$dir/unsigned.exe"
cp "$1" "$dir/signed.exe"
(unset VARNOLT_SIGN_CERT VARNOLT_SIGN_KEY; sign_windows "$dir/unsigned.exe")
cmp -s "$1" "$dir/unsigned.exe" || { echo "signing: signed without a certificate" >&2; exit 1; }
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" -days 1 \
    -subj "/CN=Varnolt signing test" 2>/dev/null
VARNOLT_SIGN_CERT="$dir/cert.pem" VARNOLT_SIGN_KEY="$dir/key.pem" sign_windows "$dir/signed.exe"
osslsigncode verify -CAfile "$dir/cert.pem" -in "$dir/signed.exe" >"$dir/verify.log" 2>&1 ||
    { cat "$dir/verify.log" >&2; echo "signing: FAIL: no valid signature" >&2; exit 1; }
echo "signing: signed and verified"
