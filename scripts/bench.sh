#!/usr/bin/env bash
# The benchmarks: builds the i686 target and runs every bench program under Wine.
# Figures only, no pass or fail; they go into the README's benchmark table.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
. "$top/scripts/wine-env.sh"
build="${CRYVA_BUILD:-$top/build}"
cmake -S "$top" -B "$build/i686" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i686-w64-mingw32.cmake" >/dev/null
cmake --build "$build/i686" -j 8 --target bench_scan
wine "$build/i686/bin/bench_scan.exe"
