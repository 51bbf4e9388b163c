#!/usr/bin/env bash
# The package as CPack makes it from this build: exactly the three deliverables and
# the help file, at the zip's root as the VNT_BIN directory holds them (no test
# program, tool or stand-in), and each deliverable loads with its imports under
# Wine from a directory holding the package alone.
#   package_test.sh BUILD_DIR PACKAGE_LOAD_EXE CPACK
set -uo pipefail
build=$1
loader=$2
cpack=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/wine-env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack failed"
  exit 1
}
zip=$(ls "$work"/out/*.zip 2>/dev/null | head -n 1)
[ -n "$zip" ] || { fail "cpack made no zip"; exit 1; }
expected=$'cryva_cf.chm\ncryva_cf.dll\ncryva_ex.dll\ncryva_sc.exe'
listed=$(unzip -Z1 "$zip" | sort)
[ "$listed" = "$expected" ] || fail "the package holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$expected"

mkdir -p "$work/VNT_BIN" "$work/loader"
unzip -q "$zip" -d "$work/VNT_BIN"
cp "$loader" "$work/loader/"
win() { winepath -w "$1" 2>/dev/null; }
bin=$(win "$work/VNT_BIN")
# The driver itself is started too: without its device number it ends at once with
# exit code 0, which it reaches only once its imports are loaded.
wine "$work/loader/package_load.exe" "$bin\\cryva_sc.exe" "$bin\\cryva_ex.dll:Ex_Get_Config_Type" \
  "$bin\\cryva_cf.dll:DLL_ConfigAdvanDevSpecific" "run=$bin\\cryva_sc.exe" >"$work/load.log" 2>&1
rc=$?
tr -d '\r' <"$work/load.log"
# A segmentation fault of the wine process itself (139) after the loader had said
# its verdict is Wine's own, seen in its teardown under load (scripts/wine-run): the
# verdict it printed stands.
if [ "$rc" = 139 ] && tr -d '\r' <"$work/load.log" | tail -n 1 | grep -qx 'package_load: all loaded'; then
  echo "wine crashed (signal 11) after the loader's verdict; the verdict stands"
  rc=0
fi
[ "$rc" = 0 ] || fail "a deliverable did not load or run (exit code $rc)"

[ "$failures" = 0 ] || exit 1
echo "the package holds the deliverables alone, and each loads"
