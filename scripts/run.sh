#!/usr/bin/env bash
# The run command: a small simulated installation, live. Sets up and builds what is
# needed, then runs the demo program (tools/demo): a model 340 over TCP and a
# model 218 over a serial line, each served by the real driver program started as
# the server starts it and sent the scan code on its ScanRate grid, and a view of
# what they publish, refreshed every second. Ctrl-C stops the drivers with the stop
# code and cleans up.
#
#   scripts/run.sh [demo options]   e.g. --device 350:tcp --device 370:serial,
#                                   --seconds 20, --scan-rate 250
#                                   (see tools/demo/demo_main.cpp)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" i686 --target cryva_demo >/dev/null
. "$top/scripts/wine-env.sh"
. "$top/scripts/wine-session.sh"
wine_session_start 4

# Wine turns a terminal's Ctrl-C into a console event only unreliably, and the
# drivers the demo starts would receive it too and end without their stop code.
# So the demo runs in a session of its own, and Ctrl-C here only creates the file
# that tells it to stop in order.
# Its output goes through a pipe: Wine would otherwise put a terminal under its
# console emulation, which redraws character by character. The reader ignores
# Ctrl-C, so the demo's last lines still reach the terminal.
stop_file="$CRYVA_CACHE/demo.stop"
rm -f "$stop_file"
view=()
[ -t 1 ] && view=(--clear)
setsid wine "${CRYVA_BUILD:-$top/build}/i686/bin/cryva_demo.exe" --stop-file "Z:${stop_file//\//\\}" "${view[@]}" "$@" \
  </dev/null > >(trap '' INT; exec cat) 2>&1 &
demo=$!
trap 'touch "$stop_file"' INT TERM
rc=0
while :; do
  wait "$demo" && rc=0 || rc=$?
  kill -0 "$demo" 2>/dev/null || break
done
rm -f "$stop_file"
exit "$rc"
