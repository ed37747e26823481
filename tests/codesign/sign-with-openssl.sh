#!/usr/bin/env bash
# Signs a file with nothing but the openssl command, following docs/code-signature.md
# step by step: what a host application's build does when it has no vorn-codesign.
#
#   sign-with-openssl.sh FILE IDENTIFIER LEAF.pem LEAF.key CHAIN.pem
#
# FILE must be unsigned; the signed file replaces it.
set -euo pipefail

file=$1 identifier=$2 leaf=$3 key=$4 chain=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes N as a little-endian integer of BYTES bytes.
le() {
  local n=$1 bytes=$2 i
  for ((i = 0; i < bytes; i++)); do
    printf "\\$(printf '%03o' $(((n >> (8 * i)) & 255)))"
  done
}

digest=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
printf 'vorn-code-signature 1\nidentifier %s\nsha256 %s\n' "$identifier" "$digest" > "$work/record"
openssl cms -sign -binary -nodetach -nosmimecap -md sha256 \
  -signer "$leaf" -inkey "$key" -certfile "$chain" \
  -in "$work/record" -outform DER -out "$work/block"
code_length=$(stat -c %s "$file")
block_length=$(stat -c %s "$work/block")
{
  cat "$file" "$work/block"
  le "$code_length" 8; le "$block_length" 8; le 1 4; le 0 4; printf 'VORNCSIG'
} > "$work/signed"
chmod --reference="$file" "$work/signed"
mv "$work/signed" "$file"
