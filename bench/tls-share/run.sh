#!/usr/bin/env bash
# A file share over TLS on a link with latency, next to curl doing the same requests.
#
#   sudo bench/tls-share/run.sh [BUILD_DIR]     RUNS=7 by default; DELAY_MS=40 each way
#
# vorn-tls-delay-proxy (built in BUILD_DIR/bin) sits in front of vorn-devservice: it ends TLS
# with a certificate from a throwaway authority made here with the openssl command, and holds
# every byte back DELAY_MS in each direction, so one round trip costs 2 x DELAY_MS. Rows, for a
# 1 MiB and a 20 MiB file that is neither an image nor a recording:
#   - `vorn-share --no-gui FILE`: the attachment upload, then the chat message naming it;
#   - `curl -F filename=NAME -F file=@FILE .../attachments`: the upload alone (the reference);
#   - curl sending both requests as the share does, on one connection (`--next`) and on two
#     (two curl runs, the chat message naming the id the upload got). With --next the chat
#     message can't name the id of the upload before it in the same run, so it names one
#     uploaded earlier: the same request in size and shape, and the service takes it.
# Printed per row: median wall time, spread (lowest-highest), ratio to curl -F, the median of
# the differences to curl -F run by run (steadier than the medians on a busy machine), and how
# many connections the proxy accepted in each run. The goal for the share: at most curl -F's
# time plus one round trip, judged on that paired difference.
#
# vorn-share trusts only the system's certificate store, and its confinement lets it read
# only /etc/ssl and /etc/pki, so the throwaway authority is put into the system store for the
# run: copied to /usr/local/share/ca-certificates/ and `update-ca-certificates` run; on the way
# out, however the script ends, it is removed, its links in /etc/ssl/certs with it, and the
# store updated again. The store's hooks are not run either time (the authority never reaches
# Java's keystore). That needs root (and the Debian package ca-certificates). The authority's key lives only in the run's
# temporary folder and is deleted with it; its certificate is valid for one day.
# vorn-share reads its credentials from the Secret Service, so the script runs itself in
# scripts/test-env (a private D-Bus session with a throwaway keyring) and stores
# https://localhost:PORT/ there as the service address.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin
runs=${RUNS:-7}
delay_ms=${DELAY_MS:-40}

if [ "${VORN_TEST_ENV:-}" != 1 ] && [ -x "$root/scripts/test-env" ]; then
  exec "$root/scripts/test-env" "$0" "$build"
fi

for tool in vorn-devservice vorn-share vorn-tls-delay-proxy; do
  [ -x "$bin/$tool" ] || { echo "missing $bin/$tool: build it first" >&2; exit 2; }
done
for tool in curl openssl secret-tool update-ca-certificates; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)" >&2; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "run as root: the throwaway authority goes into the system store for the run" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-tls-share-bench.XXXXXX")
authority_name=vorn-bench-throwaway-$$
authority=/usr/local/share/ca-certificates/$authority_name.crt
# The store's hooks (Java's keystore, say) are left out: they would keep the authority after
# it is gone from /etc/ssl, since taking a local certificate away is no removal they are told of.
no_hooks=$work/no-hooks
mkdir "$no_hooks"
update_store() {
  update-ca-certificates --hooksdir "$no_hooks" >"$work/store.log" 2>&1 || { cat "$work/store.log" >&2; return 1; }
}
service_pid=
proxy_pid=
cleanup() {
  set +e
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  if [ -e "$authority" ]; then
    rm -f "$authority"
    # update-ca-certificates rebuilds the bundle without it, but leaves its links behind.
    find /etc/ssl/certs -maxdepth 1 -type l -lname "*$authority_name*" -delete
    update_store || echo "update-ca-certificates failed: /etc/ssl/certs may still trust $authority_name" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The throwaway authority and the proxy's certificate for localhost and 127.0.0.1.
pki=$work/pki
mkdir -p "$pki"
# quietly COMMAND...: openssl's chatter is shown only when it fails.
quietly() {
  "$@" 2>"$pki/stderr" || { cat "$pki/stderr" >&2; echo "failed: $*" >&2; return 1; }
}
quietly openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -keyout "$pki/ca.key" -out "$pki/ca.crt" -subj "/CN=vorn bench throwaway authority $$" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
quietly openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$pki/server.key" -out "$pki/server.csr" -subj "/CN=localhost"
printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=critical,CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$pki/server.ext"
quietly openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial -days 1 \
  -extfile "$pki/server.ext" -out "$pki/server.crt"
cp "$pki/ca.crt" "$authority"
update_store

# The service signed in to as its plain address first; the address becomes the proxy's below.
# shellcheck source=../sheet/common.sh
. "$root/bench/sheet/common.sh"
start_signed_in_service
token=tok
service_port=$(sed -E 's|^http://127\.0\.0\.1:([0-9]+)/.*$|\1|' "$work/service.out")
[ -n "$service_port" ] || { echo "vorn-devservice did not start" >&2; exit 1; }

"$bin/vorn-tls-delay-proxy" --cert "$pki/server.crt" --key "$pki/server.key" --to "$service_port" \
  --delay-ms "$delay_ms" >"$work/proxy.out" 2>"$work/proxy.err" &
proxy_pid=$!
for _ in $(seq 100); do
  [ -s "$work/proxy.out" ] && break
  sleep 0.05
done
proxy_port=$(awk '$1 == "listening" { print $2 }' "$work/proxy.out")
[ -n "$proxy_port" ] || { echo "vorn-tls-delay-proxy did not start: $(cat "$work/proxy.err")" >&2; exit 1; }
base=https://localhost:$proxy_port/

store api_host "$base"

echo "making test files in $work ..."
mkdir -p "$work/files"
head -c 1048576 /dev/urandom >"$work/files/notes-1MiB.bin"
head -c 20971520 /dev/urandom >"$work/files/archive-20MiB.bin"

# The bodies the service keeps would fill the disk over many runs; their records stay.
clean_inbox() {
  find "$work/inbox" -maxdepth 1 -type f ! -name '*.json' ! -name '.incoming-*' -delete 2>/dev/null || true
}
connections() { grep -c '^connection ' "$work/proxy.out" || true; }

# measure KEY COMMAND...: one run; appends "milliseconds connections exit-status" to KEY's figures.
measure() {
  local key=$1 status=0 before start end
  shift
  before=$(connections)
  start=$EPOCHREALTIME
  "$@" >"$work/out" 2>"$work/err" || status=$?
  end=$EPOCHREALTIME
  # The proxy prints a connection as it accepts it, before the run can end.
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", (b - a) * 1000 }') $(($(connections) - before)) $status" \
    >>"$work/$key.runs"
  cat "$work/out" "$work/err" >"$work/$key.last-out"
  clean_inbox
}

curl=(curl -sS --fail -H "Authorization: Bearer $token")
chat_body() { # NAME ID
  printf '{"message":"Shared a file: %s","voice_mode":false,"attachments":[{"id":"%s"}],"client_message_id":"share-%s"}' \
    "$1" "$2" "$2"
}
upload() { # NAME PATH
  "${curl[@]}" -o "$work/attachment.json" -F "filename=$1" -F "file=@$2" "${base}attachments"
}
# curl as two separate runs: the upload, then the chat message naming the id it got.
curl_two_connections() { # NAME PATH
  upload "$1" "$2"
  local id
  id=$(sed -E 's/.*"id" *: *"([^"]+)".*/\1/' "$work/attachment.json")
  "${curl[@]}" -o /dev/null -H "Content-Type: application/json" --data-binary "$(chat_body "$1" "$id")" "${base}chat"
}
# Both in one curl run; the chat message names an attachment uploaded before (see the top).
curl_one_connection() { # NAME PATH
  "${curl[@]}" -o /dev/null -F "filename=$1" -F "file=@$2" "${base}attachments" --next \
    "${curl[@]}" -o /dev/null -H "Content-Type: application/json" --data-binary "$(chat_body "$1" "$known_id")" \
    "${base}chat"
}

upload warm-up "$work/files/notes-1MiB.bin"
known_id=$(sed -E 's/.*"id" *: *"([^"]+)".*/\1/' "$work/attachment.json")
[ -n "$known_id" ] || { echo "the warm-up upload through the proxy failed" >&2; exit 1; }
"$bin/vorn-share" --no-gui "$work/files/notes-1MiB.bin" >"$work/out" 2>&1 ||
  { echo "vorn-share through the proxy failed: $(cat "$work/out")" >&2; exit 1; }

echo "running: $runs runs of each, interleaved; $delay_ms ms each way ($((2 * delay_ms)) ms a round trip) ..."
for _ in $(seq "$runs"); do
  for size in 1 20; do
    name=notes-1MiB.bin
    [ "$size" = 20 ] && name=archive-20MiB.bin
    file=$work/files/$name
    measure "curl$size" "${curl[@]}" -o /dev/null -F "filename=$name" -F "file=@$file" "${base}attachments"
    measure "share$size" "$bin/vorn-share" --no-gui "$file"
    measure "one$size" curl_one_connection "$name" "$file"
    measure "two$size" curl_two_connections "$name" "$file"
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
millis() { awk '{ print $1 }' "$work/$1.runs" | median; }
spread() { awk '{ print $1 }' "$work/$1.runs" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
# The connection counts seen, e.g. "2" or "1,2" when they differed between runs.
counts() { awk '{ print $2 }' "$work/$1.runs" | sort -n | uniq | paste -sd,; }
failures() { awk '$3 != 0 { n++ } END { print n + 0 }' "$work/$1.runs"; }
# The median of the differences between KEY's runs and REFERENCE's, run by run: each pair ran
# back to back, so load from elsewhere on the machine falls on both alike.
paired() { # KEY REFERENCE
  paste -d' ' <(awk '{ print $1 }' "$work/$1.runs") <(awk '{ print $1 }' "$work/$2.runs") |
    awk '{ print $1 - $2 }' | median
}

row() { # KEY LABEL REFERENCE-KEY
  local key=$1 label=$2 reference=$3 note=
  local ms ratio failed
  ms=$(millis "$key")
  ratio=$(awk -v a="$ms" -v b="$(millis "$reference")" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  failed=$(failures "$key")
  [ "$failed" != 0 ] && note="[exit != 0 in $failed run(s): $(tail -1 "$work/$key.last-out")]"
  printf '  %-38s %6s ms  %-10s %5s x %+6d ms  %11s  %s\n' "$label" "$ms" "$(spread "$key")" "$ratio" \
    "$(paired "$key" "$reference")" "$(counts "$key")" "$note"
}

echo
echo "median wall time, spread (lowest-highest) over $runs runs, ratio to curl -F, median of the"
echo "differences to curl -F run by run, connections per run"
for size in 1 20; do
  echo
  [ "$size" = 1 ] && echo "1 MiB file (1,048,576 bytes)" || echo "20 MiB file (20,971,520 bytes)"
  printf '  %-38s %9s  %-10s %7s %9s  %11s\n' "" median spread ratio "- curl" connections
  row "curl$size" "curl -F to attachments (reference)" "curl$size"
  row "share$size" "vorn-share --no-gui (upload + chat)" "curl$size"
  row "one$size" "curl upload + chat, one connection" "curl$size"
  row "two$size" "curl upload + chat, two connections" "curl$size"
  over=$(($(paired "share$size" "curl$size") - 2 * delay_ms))
  verdict="met"
  [ "$over" -gt 0 ] && verdict="not met, $over ms over"
  echo "  goal: vorn-share - curl -F <= one round trip ($((2 * delay_ms)) ms): $verdict"
done
