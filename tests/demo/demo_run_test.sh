#!/usr/bin/env bash
# Runs the demo program for a few seconds (a model 340 over TCP and a model 218 over
# a serial line when scripts/test.sh has made pty pairs, else both over TCP) and
# checks, from its output only, what a person running scripts/run.sh must see:
# every driver serving readings with units that change between frames, status bits
# spelt out, an alarm as the alarm server received it, communication counters that
# count, no error message; then every driver ended with exit code 0 after the stop
# code and the installation's directory removed.
set -uo pipefail
demo=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/wine-env.sh"

second=218:tcp
[ "${CRYVA_PTYS:-0}" -ge 8 ] && second=218:serial
root_name=cryva_demo_test
out=$(mktemp)
trap 'rm -f "$out"' EXIT

wine "$demo" --seconds 8 --plain --serial-pair 8 --root "C:\\$root_name" \
  --device 340:tcp --device "$second" >"$out" 2>&1
rc=$?
tr -d '\r' <"$out" >"$out.txt" && mv "$out.txt" "$out"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

[ "$rc" = 0 ] || fail "the demo exited with $rc"

# Readings: kelvin with units, and the same input shows more than one value.
for tag in T-A T-1; do
  values=$(grep -E "^ +$tag +Input " "$out" | grep -oE ' [0-9]+\.[0-9]{4} K ' | sort -u | wc -l)
  [ "$values" -ge 2 ] || fail "$tag showed $values distinct readings in kelvin"
done
grep -Eq '^ +S-D1 +Input D1 sensor +[0-9.]+ Ohm ' "$out" || fail "no sensor reading in Ohm"
grep -Eq '^ +SP1 +Loop 1 setpoint +4\.2000 K ' "$out" || fail "loop 1 setpoint not published as 4.2 K"
# The second input sits above its high alarm limit for the first seconds.
grep -Eq '^ +T-B +Input B .* ALARM-HIGH' "$out" || fail "no ALARM-HIGH status spelt out for T-B"
grep -Eq 'AA +2 CRYVA 1 T-B +ALARM RAISED +high priority 5' "$out" || fail "the alarm server got no raised alarm of T-B"
for dev in AS BS; do
  grep -Eq "comm $dev +active +sent [1-9][0-9]* bytes in [1-9][0-9]* packets, 0 errors; received [1-9]" "$out" ||
    fail "communication counters of $dev did not count"
done
grep -q "CAN'T" "$out" && fail "an error message was posted"
[ "$(grep -c '^  CRYVA [12] \+clear$' "$out")" -ge 2 ] || fail "error entries not shown clear"

for dev in 1 2; do
  grep -Eq "^CRYVA $dev \(pid [0-9]+\): exit code 0 after the stop code; valid readings in [1-9][0-9]* frames; readings moved" "$out" ||
    fail "CRYVA $dev did not stop cleanly after publishing"
done
[ -e "$WINEPREFIX/drive_c/$root_name" ] && fail "the installation directory was left behind"

if [ "$failures" -gt 0 ]; then
  echo "--- demo output (last 60 lines)"
  tail -n 60 "$out"
  exit 1
fi
echo "demo ran, published and stopped cleanly"
