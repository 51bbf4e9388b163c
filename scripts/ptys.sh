#!/usr/bin/env bash
# Serial lines for the tests: pty pairs joined by socat, both ends linked into the
# Wine prefix's dosdevices as COM ports. Pair k (1..N) joins COM(20+k), the end the
# program under test opens, to COM(40+k), the end the instrument simulator opens.
# Tests pick a pair of their own, as they pick a loopback address of their own.
#
#   scripts/ptys.sh start [N]   N pairs (default 8); replaces pairs left by a run
#   scripts/ptys.sh stop        ends the socat processes it started, removes links
#
# A pty holds neither 7 data bits nor parity; after one SetCommState with 7O1 a
# later one on the same pty fails. A reset loop clears parity on the program
# ends every 200 ms, so each new open of a port starts from a plain pty.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"

dir="$CRYVA_CACHE/ptys"
dos="$WINEPREFIX/dosdevices"

stop() {
  if [ -f "$dir/pids" ]; then
    while read -r pid; do
      kill "$pid" 2>/dev/null || true
    done <"$dir/pids"
    rm -f "$dir/pids"
  fi
  # socat removes its own links when it ends; the prefix's links into them go here.
  for link in "$dos"/com*; do
    [ -L "$link" ] || continue
    case "$(readlink "$link")" in "$dir"/*) rm -f "$link" ;; esac
  done
}

start() {
  local n=${1:-8}
  stop
  mkdir -p "$dir" "$dos"
  : >"$dir/pids"
  for k in $(seq 1 "$n"); do
    local prog="com$((20 + k))" sim="com$((40 + k))"
    socat pty,raw,echo=0,link="$dir/$prog" pty,raw,echo=0,link="$dir/$sim" &
    echo $! >>"$dir/pids"
  done
  for k in $(seq 1 "$n"); do
    local prog="com$((20 + k))" sim="com$((40 + k))"
    for _ in $(seq 1 50); do
      [ -e "$dir/$prog" ] && [ -e "$dir/$sim" ] && break
      sleep 0.1
    done
    [ -e "$dir/$prog" ] && [ -e "$dir/$sim" ] || { echo "ptys: pair $k did not come up" >&2; exit 1; }
    ln -sfn "$dir/$prog" "$dos/$prog"
    ln -sfn "$dir/$sim" "$dos/$sim"
  done
  (
    while sleep 0.2; do
      for k in $(seq 1 "$n"); do
        stty -F "$dir/com$((20 + k))" -parenb -parodd cs8 2>/dev/null || true
      done
    done
  ) </dev/null >/dev/null 2>&1 &
  echo $! >>"$dir/pids"
  echo "ptys: $n pairs, COM21..COM$((20 + n)) <-> COM41..COM$((40 + n))"
}

case "${1:-}" in
  start) start "${2:-8}" ;;
  stop) stop ;;
  *) echo "usage: $0 start [N] | stop" >&2; exit 2 ;;
esac
