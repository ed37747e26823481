#!/usr/bin/env bash
# Makes a throwaway certificate authority with the openssl command, for shell tests and
# for fuzz seeds: root.pem/.key, intermediate.pem/.key, leaf.pem/.key in DIR.
#
#   make-test-pki.sh DIR [--ou TEAM] [--cn NAME] [--days N] [--rsa]
#
# The leaf may sign code (extendedKeyUsage codeSigning) and its subject OU is the team.
set -euo pipefail

dir=${1:?usage: make-test-pki.sh DIR [--ou TEAM] [--cn NAME] [--days N] [--rsa]}
shift
ou=R8KQ2ZT6WN
cn="Vorn Test Signer"
days=1
keyopts=(-newkey ec -pkeyopt ec_paramgen_curve:P-256)
while [ $# -gt 0 ]; do
  case $1 in
    --ou) ou=$2; shift 2 ;;
    --cn) cn=$2; shift 2 ;;
    --days) days=$2; shift 2 ;;
    --rsa) keyopts=(-newkey rsa:2048); shift ;;
    *) echo "make-test-pki.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$dir"
cd "$dir"

cat > ca.ext <<'EXT'
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
EXT
cat > leaf.ext <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
EXT

openssl req -x509 "${keyopts[@]}" -nodes -keyout root.key -out root.pem -days "$days" \
  -subj "/O=Vorn Test/CN=Vorn Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req "${keyopts[@]}" -nodes -keyout intermediate.key -out intermediate.csr \
  -subj "/O=Vorn Test/CN=Vorn Test Intermediate" 2>/dev/null
openssl x509 -req -in intermediate.csr -CA root.pem -CAkey root.key -CAcreateserial \
  -days "$days" -extfile ca.ext -out intermediate.pem 2>/dev/null
openssl req "${keyopts[@]}" -nodes -keyout leaf.key -out leaf.csr \
  -subj "/O=Vorn Test/OU=$ou/CN=$cn" 2>/dev/null
openssl x509 -req -in leaf.csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial \
  -days "$days" -extfile leaf.ext -out leaf.pem 2>/dev/null
rm -f ./*.csr ./*.ext ./*.srl
