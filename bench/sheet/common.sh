# What the sheet benches share (and tls-share, for the service); sourced once $bin and $work
# are set, inside scripts/test-env.

# Starts the development service on loopback and signs the user in to it in the private
# keyring; sets service_pid, which the caller stops.
start_signed_in_service() {
  "$bin/vorn-devservice" --token tok --inbox "$work/inbox" >"$work/service.out" 2>/dev/null &
  service_pid=$!
  for _ in $(seq 100); do [ -s "$work/service.out" ] && break; sleep 0.05; done
  local base
  base=$(head -1 "$work/service.out")
  store() {
    printf %s "$2" | secret-tool store --label="vorn $1" service ai.quintrel.vorn.vault account "$1" \
      access_group R8KQ2ZT6WN.ai.quintrel.vorn.shared
  }
  for _ in $(seq 50); do store session_token tok 2>/dev/null && break; sleep 0.1; done
  store api_host "$base"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Prints the medians of $work/sheet and $work/bare and their ratio under the heading given.
report() {
  local sheet bare
  sheet=$(median <"$work/sheet")
  bare=$(median <"$work/bare")
  echo "$1"
  printf '  %-40s %8s ms\n' "bare GTK 4 window" "$bare" "vorn-share --text (sheet)" "$sheet"
  awk -v s="$sheet" -v b="$bare" 'BEGIN { printf "  ratio sheet / bare: %.2f (goal: at most 1.20)\n", s / b }'
}
