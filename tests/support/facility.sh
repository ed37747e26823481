# Sourced by the shell tests; the same rule as tests/support/Facility.h: a missing facility
# skips the test (exit 77, which ctest counts as skipped) only when VORN_TEST_MAY_SKIP lists it
# or says "all", and fails it otherwise.
#
#   missing FACILITY "what is missing and how to get it"        # ends the test
#   may_go_without FACILITY "..." || <fail>                       # goes on when allowed

may_skip_without() {
  local item list=${VORN_TEST_MAY_SKIP:-}
  for item in ${list//,/ }; do
    [ "$item" = "$1" ] || [ "$item" = all ] && return 0
  done
  return 1
}

missing() {
  if may_skip_without "$1"; then
    echo "may skip without $1: $2"
    exit 77
  fi
  echo "needs $1: $2 (VORN_TEST_MAY_SKIP=$1 lets it skip)" >&2
  exit 1
}
