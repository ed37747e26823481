#!/usr/bin/env bash
# Wall time of one text share with `vorn-share --no-gui --text` against `curl` posting the
# same JSON body to the same local development service, run alternately, side by side.
#
# usage: bench/chat/chat-bench.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  where vorn-share and vorn-devservice were built (default: build)
#   RUNS       timed runs of each (default: 20), after 2 untimed warm-up runs of each
#
# vorn-share's time includes its start, the keyring look-up of both credentials over
# D-Bus, the request and the report. The script runs in a private D-Bus session with a
# throw-away gnome-keyring, so the user's own keyring is never read or written.
#
# Two figures for vorn-share. "whole run" is timed exactly as curl is: start to exit, output
# to a file that is checked afterwards; the goal (at most 1.5 times curl) is read on it.
# "outcome shown" stops the clock when the success text comes through a pipe, in runs of
# their own; reading the pipe takes a shell of its own, so that row carries a few
# milliseconds that the tool doesn't spend. A third row is what a user could do instead with
# a shell script: two `secret-tool lookup`s and the same curl post (goal: the whole run at
# most 0.6 times it).
#
# COMPARE_SHARE=/path/to/other/vorn-share adds a row for another build of the tool, run
# alternately with this one (e.g. before and after a change).
set -euo pipefail

if [ "${1:-}" != "--in-private-session" ]; then
    exec dbus-run-session -- "$0" --in-private-session "$@"
fi
shift

build=$(cd "${1:-build}" && pwd)
runs=${2:-20}
share="$build/bin/vorn-share"
service="$build/bin/vorn-devservice"
for program in "$share" "$service"; do
    [ -x "$program" ] || { echo "chat-bench: $program is missing; build it first" >&2; exit 2; }
done
for tool in curl gnome-keyring-daemon secret-tool; do
    command -v "$tool" >/dev/null || { echo "chat-bench: $tool is missing (scripts/install-deps)" >&2; exit 2; }
done

work=$(mktemp -d)
service_pid=
keyring_pid=
cleanup() {
    for pid in $service_pid $keyring_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A keyring of our own, in a folder of our own, unlocked with a throw-away password.
mkdir -m 700 -p "$work/data" "$work/run"
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
printf 'bench' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$work/keyring.err" &
keyring_pid=$!

token="bench-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$token" >"$work/token"
"$service" --token-file "$work/token" --inbox "$work/inbox" >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 100); do
    [ -s "$work/service.out" ] && break
    sleep 0.05
done
base=$(head -n1 "$work/service.out")
[ -n "$base" ] || { echo "chat-bench: vorn-devservice did not start:" >&2; cat "$work/service.err" >&2; exit 1; }

store() {
    printf '%s' "$2" | secret-tool store --label="vorn $1" \
        service ai.quintrel.vorn.vault account "$1" access_group R8KQ2ZT6WN.ai.quintrel.vorn.shared 2>/dev/null
}
# The keyring takes a moment to open its collection.
for attempt in $(seq 50); do
    store session_token "$token" && break
    [ "$attempt" -lt 50 ] || { echo "chat-bench: cannot store in the keyring:" >&2; cat "$work/keyring.err" >&2; exit 1; }
    sleep 0.1
done
store api_host "$base"

text="Benchmark: the quarterly notes are in the shared folder, with the figures from Tuesday's review."
printf '{"message":"%s","voice_mode":false}' "$text" >"$work/body.json"
printf 'Authorization: Bearer %s\nContent-Type: application/json\n' "$token" >"$work/headers"
chat_url="${base%/}/chat"

export LC_ALL=C.UTF-8 LANGUAGE=C
sent_text="Sent to Vorn."

# The whole run, timed as curl is: output to a file, the clock stopped at exit, then checked.
run_share() {
    local start=$EPOCHREALTIME end
    "$share" --no-gui --text "$text" >"$work/share.out" 2>/dev/null ||
        { echo "chat-bench: vorn-share failed" >&2; exit 1; }
    end=$EPOCHREALTIME
    grep -qxF "$sent_text" "$work/share.out" || { echo "chat-bench: vorn-share did not report \"$sent_text\"" >&2; exit 1; }
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

# When the outcome is shown: the clock stops when the success text comes through a pipe.
# (Reading the pipe takes a shell of its own, which costs the row a few milliseconds.)
run_shown() {
    local start=$EPOCHREALTIME shown
    shown=$("$share" --no-gui --text "$text" 2>/dev/null | while IFS= read -r line; do
        [ "$line" = "$sent_text" ] && echo "$EPOCHREALTIME"
    done)
    [ -n "$shown" ] || { echo "chat-bench: vorn-share did not report \"$sent_text\"" >&2; exit 1; }
    awk -v s="$start" -v o="$shown" 'BEGIN { printf "%.3f\n", (o - s) * 1000 }'
}

run_curl() {
    local start=$EPOCHREALTIME end
    curl -sS --fail -o /dev/null -H @"$work/headers" --data-binary @"$work/body.json" "$chat_url"
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

run_other_share() {
    local start=$EPOCHREALTIME end
    "$COMPARE_SHARE" --no-gui --text "$text" >/dev/null 2>&1
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

# The shell script a user could write instead: both credentials from the keyring, then curl.
cat >"$work/script.sh" <<SCRIPT
#!/bin/sh
token=\$(secret-tool lookup service ai.quintrel.vorn.vault account session_token access_group R8KQ2ZT6WN.ai.quintrel.vorn.shared)
host=\$(secret-tool lookup service ai.quintrel.vorn.vault account api_host access_group R8KQ2ZT6WN.ai.quintrel.vorn.shared)
curl -sS --fail -o /dev/null -H "Authorization: Bearer \$token" -H "Content-Type: application/json" \\
    --data-binary @"$work/body.json" "\${host%/}/chat"
SCRIPT
chmod +x "$work/script.sh"

run_script() {
    local start=$EPOCHREALTIME end
    "$work/script.sh"
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

# What the program's start alone costs (loading its libraries), to read the others by.
run_start() {
    local start=$EPOCHREALTIME end
    "$share" --version >/dev/null
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

for _ in 1 2; do
    run_share >/dev/null
    run_shown >/dev/null
    run_curl >/dev/null
    run_script >/dev/null
done
: >"$work/share.ms"
: >"$work/shown.ms"
: >"$work/curl.ms"
: >"$work/start.ms"
: >"$work/script.ms"
: >"$work/other.ms"
for _ in $(seq "$runs"); do
    run_share >>"$work/share.ms"
    run_shown >>"$work/shown.ms"
    run_curl >>"$work/curl.ms"
    run_script >>"$work/script.ms"
    run_start >>"$work/start.ms"
    [ -z "${COMPARE_SHARE:-}" ] || run_other_share >>"$work/other.ms"
done

# Peak resident memory of one run each, as /usr/bin/time reports it (the keyring child included).
peak() { /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 || true; cat "$work/peak"; }
share_peak=$(peak "$share" --no-gui --text "$text")
curl_peak=$(peak curl -sS --fail -o /dev/null -H @"$work/headers" --data-binary @"$work/body.json" "$chat_url")

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
share_shown=$(median <"$work/shown.ms")
share_whole=$(median <"$work/share.ms")
curl_ms=$(median <"$work/curl.ms")
start_ms=$(median <"$work/start.ms")

script_ms=$(median <"$work/script.ms")

echo "text share to vorn-devservice, $runs runs each, medians of wall time:"
printf '  %-44s %9.1f ms  %6s KiB peak\n' "curl (same JSON, token given)" "$curl_ms" "$curl_peak"
printf '  %-44s %9.1f ms\n' "script: 2 x secret-tool lookup, then curl" "$script_ms"
printf '  %-44s %9.1f ms\n' "vorn-share --no-gui --text, outcome shown" "$share_shown"
printf '  %-44s %9.1f ms  %6s KiB peak\n' "vorn-share --no-gui --text, whole run" "$share_whole" "$share_peak"
[ -z "${COMPARE_SHARE:-}" ] || printf '  %-44s %9.1f ms\n' "$COMPARE_SHARE, whole run" "$(median <"$work/other.ms")"
printf '  %-44s %9.1f ms\n' "vorn-share --version (start alone)" "$start_ms"
awk -v a="$share_shown" -v b="$share_whole" -v c="$curl_ms" -v s="$script_ms" 'BEGIN {
    printf "  ratio outcome shown / curl: %.2f\n", a / c
    printf "  ratio whole run / curl:     %.2f (goal: at most 1.50)\n", b / c
    printf "  ratio whole run / script:   %.2f (goal: at most 0.60)\n", b / s
}'
