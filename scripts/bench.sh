#!/usr/bin/env bash
# The bench command: builds the i686 target and runs every bench program under Wine.
# Figures only, each beside a baseline measured in the same run; no pass or fail.
# The figures go into the README's benchmark table.
#   cryva_bench   the driver program against zero-delay simulators over TCP: scans
#                 of 1, 8 and 64 inputs against a minimal client sending the same
#                 commands, idle CPU, start-up to the first published scan
#   bench_scan    evaluation and publishing of 10 000 channels per kind against a
#                 plain copy into the section
#   bench_containers  the typed-structure library's tree and hash set: insert, find
#                 and remove of 100 000 keys against std::set and std::unordered_set
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" i686 --target cryva_bench --target bench_scan --target bench_containers >/dev/null
. "$top/scripts/wine-env.sh"
. "$top/scripts/wine-session.sh"
wine_session_start 0
bin="${CRYVA_BUILD:-$top/build}/i686/bin"
for program in cryva_bench bench_scan bench_containers; do
  echo "== $program"
  wine "$bin/$program.exe" | tr -d '\r'
done
