#!/usr/bin/env bash
# Runs the demo program as scripts/run.sh runs it (a model 340 over TCP and a model
# 218 over a serial line when scripts/test.sh has made pty pairs, else both over
# TCP) and checks, from its output only, what a person watching it must see.
#
#   demo_run_test.sh DEMO live      10 s: readings with units, status bits spelt out,
#                                   an alarm as the alarm server got it, no error
#                                   message; between the last frames every device's
#                                   scans and received packets grow and readings
#                                   change; the verdict is good, every driver ends
#                                   with exit code 0 and the directory is removed
#   demo_run_test.sh DEMO stalled   the 340's simulator (TCP) is stopped at 5 s: in the
#                                   last frame its readings are invalid and its error
#                                   entry stands, its counters and scans stand still
#                                   while the 218's go on, and the verdict names it
#   demo_run_test.sh DEMO idle      a ScanRate of ten minutes, so no scan is asked
#                                   for in the run: the start-up's forced scan alone
#                                   must not pass for a live installation
set -uo pipefail
demo=$1
case_name=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/wine-env.sh"

second=218:tcp
[ "${CRYVA_PTYS:-0}" -ge 8 ] && second=218:serial
root_name=cryva_demo_test
out=$(mktemp)
trap 'rm -f "$out"' EXIT

case "$case_name" in
  live) args=(--seconds 10) ;;
  stalled) args=(--seconds 12 --stop-simulator 1:5) ;;
  idle) args=(--seconds 6 --scan-rate 600000) ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
wine "$demo" "${args[@]}" --plain --serial-pair 8 --root "C:\\$root_name" \
  --device 340:tcp --device "$second" >"$out" 2>&1
rc=$?
tr -d '\r' <"$out" >"$out.txt" && mv "$out.txt" "$out"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Frame N (1-based) of the output, and the block of device D within a frame.
frames=$(grep -c '^=== ' "$out")
frame() { awk -v want="$1" '/^=== /{n++} n==want' "$out"; }
block() { awk -v dev="CRYVA $1  " 'index($0, dev)==1{on=1; print; next} /^(CRYVA |alarm server)/{on=0} on'; }
# Figures of a device block: received packets, scans requested and published, readings.
received() { grep -oE 'received [0-9]+ bytes in [0-9]+ packets' | grep -oE '[0-9]+ packets' | grep -oE '^[0-9]+'; }
scans() { grep -oE "scans  requested [0-9]+, published [0-9]+" | grep -oE '[0-9]+' | paste -sd' '; }
readings() { grep -E '^ +[TS]-' | sed -E 's/^ +([^ ]+) .* (-?[0-9]+\.[0-9]{4}) .*/\1 \2/'; }
# The last frame and the one three frames before it: the verdict's window.
last=$(frame "$frames")
before=$(frame $((frames - 3)))
dev_last() { block "$1" <<<"$last"; }
dev_before() { block "$1" <<<"$before"; }
grows() { [ "$1" -gt "$2" ] 2>/dev/null; }

keeps_scanning() {
  local dev=$1
  grows "$(dev_last "$dev" | received)" "$(dev_before "$dev" | received)" ||
    fail "CRYVA $dev received no reply between the last frames"
  read -r req1 pub1 <<<"$(dev_before "$dev" | scans)"
  read -r req2 pub2 <<<"$(dev_last "$dev" | scans)"
  grows "$req2" "$req1" && grows "$pub2" "$pub1" ||
    fail "CRYVA $dev: scans requested/published $req1/$pub1 -> $req2/$pub2 between the last frames"
  [ "$(dev_last "$dev" | readings)" != "$(dev_before "$dev" | readings)" ] ||
    fail "no reading of CRYVA $dev changed between the last frames"
  grep -Eq "^CRYVA $dev \(pid [0-9]+\): exit code 0 after the stop code; scans requested [1-9][0-9]*, published [1-9][0-9]*; over the last 3 frames: readings changed, replies counted, scans published$" "$out" ||
    fail "the verdict does not say CRYVA $dev kept scanning"
}

[ "$frames" -ge 5 ] || fail "only $frames frames"
case "$case_name" in
  live)
    [ "$rc" = 0 ] || fail "the demo exited with $rc"
    for tag in T-A T-1; do
      values=$(grep -E "^ +$tag +Input " "$out" | grep -oE ' [0-9]+\.[0-9]{4} K ' | sort -u | wc -l)
      [ "$values" -ge 3 ] || fail "$tag showed $values distinct readings in kelvin"
    done
    grep -Eq '^ +S-D1 +Input D1 sensor +[0-9.]+ Ohm ' "$out" || fail "no sensor reading in Ohm"
    grep -Eq '^ +SP1 +Loop 1 setpoint +4\.2000 K ' "$out" || fail "loop 1 setpoint not published as 4.2 K"
    # The second input sits above its high alarm limit for the first seconds.
    grep -Eq '^ +T-B +Input B .* ALARM-HIGH' "$out" || fail "no ALARM-HIGH status spelt out for T-B"
    grep -Eq 'AA +2 CRYVA 1 T-B +ALARM RAISED +high priority 5' "$out" || fail "the alarm server got no raised alarm of T-B"
    grep -q "CAN'T" "$out" && fail "an error message was posted"
    [ "$(grep -c '^  CRYVA [12] \+clear$' "$out")" -ge 2 ] || fail "error entries not shown clear"
    for dev in 1 2; do keeps_scanning "$dev"; done
    grep -qx 'demo stopped cleanly' "$out" || fail "the demo did not stop cleanly"
    ;;
  stalled)
    [ "$rc" = 1 ] || fail "the demo exited with $rc, not 1"
    keeps_scanning 2
    grep -q '^(the simulator of CRYVA 1 was stopped at 5 s)$' "$out" || fail "the stop of the simulator is not shown"
    invalid=$(dev_last 1 | grep -E '^ +[TS]-' | grep -vc 'INVALID')
    [ "$invalid" = 0 ] || fail "$invalid readings of CRYVA 1 are not invalid in the last frame"
    grep -Eq "^  CRYVA 1 +CAN'T (SCAN|INITIALISE) DEVICE -[0-9]{4}$" <<<"$last" ||
      fail "no error entry of CRYVA 1 in the last frame"
    grep -Eq "^  CRYVA 2 +clear$" <<<"$last" || fail "CRYVA 2's error entry is not clear"
    [ "$(dev_last 1 | received)" = "$(dev_before 1 | received)" ] || fail "CRYVA 1 still counts replies"
    [ "$(dev_last 1 | scans)" = "$(dev_before 1 | scans)" ] || fail "CRYVA 1 is still sent scans"
    grep -Eq "^CRYVA 1 \(pid [0-9]+\): exit code 0 after the stop code; .*: no reading changed, no reply counted, no scan published: STALLED$" "$out" ||
      fail "the verdict does not name CRYVA 1 stalled"
    grep -qx 'demo stopped with faults: CRYVA 1 stalled' "$out" || fail "the closing line does not name CRYVA 1"
    ;;
  idle)
    [ "$rc" = 1 ] || fail "the demo exited with $rc, not 1"
    for dev in 1 2; do
      grep -Eq "^CRYVA $dev \(pid [0-9]+\): exit code 0 after the stop code; scans requested 0, published 0; fewer than [0-9]+ frames after its first published scan$" "$out" ||
        fail "the verdict passes CRYVA $dev without a requested scan"
    done
    grep -qx 'demo stopped with faults: CRYVA 1, CRYVA 2 stalled' "$out" || fail "the closing line does not name both"
    ;;
esac
[ -e "$WINEPREFIX/drive_c/$root_name" ] && fail "the installation directory was left behind"

if [ "$failures" -gt 0 ]; then
  echo "--- demo output (last 90 lines)"
  tail -n 90 "$out"
  exit 1
fi
echo "demo case $case_name: as expected"
