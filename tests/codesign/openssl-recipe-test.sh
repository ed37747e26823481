#!/usr/bin/env bash
# The documented format is the real one: a program signed by the openssl command alone,
# under a PKI made by the openssl command, verifies with vorn-codesign and still runs.
#
#   openssl-recipe-test.sh VORN_CODESIGN TEST_PROGRAM
set -euo pipefail

tool=$1 program=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

for keytype in ec rsa; do
  pki=$work/pki-$keytype
  "$here/make-test-pki.sh" "$pki" --ou R8KQ2ZT6WN $([ $keytype = rsa ] && echo --rsa)
  cp "$program" "$work/program-$keytype"
  "$here/sign-with-openssl.sh" "$work/program-$keytype" ai.quintrel.VornMac \
    "$pki/leaf.pem" "$pki/leaf.key" "$pki/intermediate.pem"

  out=$("$tool" verify --anchor "$pki/root.pem" "$work/program-$keytype") || fail "$keytype: verify refused"
  grep -qx 'identifier: ai.quintrel.VornMac' <<<"$out" || fail "$keytype: identifier: $out"
  grep -qx 'team: R8KQ2ZT6WN' <<<"$out" || fail "$keytype: team: $out"
  "$tool" check --anchor "$pki/root.pem" \
    --requirement 'anchor configured and identifier "ai.quintrel.VornMac" and certificate leaf[subject.OU] = "R8KQ2ZT6WN"' \
    "$work/program-$keytype" >/dev/null || fail "$keytype: check refused"
  [ "$("$work/program-$keytype")" = "signed program ran with 0 arguments" ] || fail "$keytype: program does not run"

  # vorn-codesign re-signs what openssl signed, and the result is a single signature.
  "$tool" sign --identifier ai.quintrel.Again --key "$pki/leaf.key" --cert "$pki/leaf.pem" \
    --chain "$pki/intermediate.pem" "$work/program-$keytype" >/dev/null
  "$tool" verify --anchor "$pki/root.pem" "$work/program-$keytype" | grep -qx 'identifier: ai.quintrel.Again' \
    || fail "$keytype: re-signed program does not verify"
  cmp -n "$(stat -c %s "$program")" "$program" "$work/program-$keytype" || fail "$keytype: code changed"
done
echo "openssl recipe: ok"
