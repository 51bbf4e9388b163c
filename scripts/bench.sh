#!/usr/bin/env bash
# The bench command: builds the i686 target and runs every bench program under Wine.
# Figures only, each beside a baseline measured in the same run; no pass or fail.
# The figures go into the README's benchmark table.
#   cryva_bench   the driver program against zero-delay simulators over TCP: scans
#                 of 1, 8 and 64 inputs back to back against a minimal client making
#                 the same round trips, Wine's own cost (the same client against a
#                 native echo server, which this script starts with socat), CPU of
#                 the driver and of the Wine server, start-up to the first published
#                 scan; then scans of 8 and 64 inputs requested by the plant's
#                 scheduler at ScanRate 250 / 1000 ms against the same back to back
#   bench_scan    evaluation and publishing of 1 000, 10 000 and 60 000 channels per
#                 kind against a plain copy into the section, per channel and fixed
#   bench_containers  the typed-structure library's tree and hash set: insert, find
#                 and remove of 100 000 keys against std::set and std::unordered_set
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" i686 --target cryva_bench --target bench_scan --target bench_containers >/dev/null
. "$top/scripts/wine-env.sh"
. "$top/scripts/wine-session.sh"
wine_session_start 0
bin="${CRYVA_BUILD:-$top/build}/i686/bin"
# The floor: a native echo server on a free loopback address of the bench's range.
if command -v socat >/dev/null; then
  for _ in 1 2 3 4 5; do
    echo_at="127.$((RANDOM % 49 + 1)).$((RANDOM % 256)).$((RANDOM % 254 + 1)):7799"
    socat "TCP-LISTEN:${echo_at##*:},bind=${echo_at%:*},reuseaddr,fork" PIPE 2>/dev/null &
    echo_pid=$!
    sleep 0.2
    if kill -0 "$echo_pid" 2>/dev/null; then
      export CRYVA_BENCH_ECHO=$echo_at
      trap 'kill "$echo_pid" 2>/dev/null || true; wine_session_stop' EXIT
      break
    fi
  done
fi
# The session's Wine server: the one whose working directory is this prefix's
# server directory, "server-<device>-<inode>" (other prefixes' servers run beside it).
server_dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
for pid in $(pgrep wineserver || true); do
  [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$server_dir" ] && export CRYVA_BENCH_WINESERVER=$pid
done
for program in cryva_bench bench_scan bench_containers; do
  echo "== $program"
  wine "$bin/$program.exe" | tr -d '\r'
done
