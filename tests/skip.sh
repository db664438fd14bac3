# Sourced by the tests' shell runners. A test that cannot run here says why
# and exits 77, which ctest counts as skipped (SKIP_RETURN_CODE 77), never
# as passed.
skip() { echo "skipped: $*"; exit 77; }
# needCommand NAME [WHY]: skipped unless NAME is on the PATH.
needCommand() { command -v "$1" >/dev/null || skip "no $1${2:+ ($2)}"; }
# needFile PATH WHY: skipped unless PATH exists.
needFile() { [ -e "$1" ] || skip "$2"; }
# check WHAT COMMAND...: runs COMMAND and says "ok: WHAT" or "FAIL: WHAT";
# a failure leaves fail at 1, for the runner's exit status. COMMAND is one
# command: tests joined by && go in as eval 'TEST && TEST'.
fail=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
