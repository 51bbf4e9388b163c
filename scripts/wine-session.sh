# Sourced after wine-env.sh by the scripts that run the project's programs: one
# persistent wineserver for the whole run (programs start in milliseconds and share
# their named objects) and pty pairs for serial lines (scripts/ptys.sh).
#
#   wine_session_start [PAIRS]   replaces a server left by an earlier run; PAIRS pty
#                                pairs, exported as CRYVA_PTYS; everything is
#                                stopped when the script exits
#
# The dialog tests need a display: an Xvfb of the session's own is started first
# and exported as DISPLAY (Wine's desktop takes its display from the first process
# of a wineserver session). Its number is derived from the cache path, so that work
# trees with caches of their own never share one, and moves on past a number that
# another live server holds.
#
# Both run in a session of their own: a Ctrl-C typed at the terminal goes to the
# terminal's process group, and would end the wineserver (and with it every
# program of the prefix) and the socat processes behind the serial lines before the
# script could stop its programs in order.
wine_session_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wine_session_stop() {
  wineserver -k 2>/dev/null || true
  "$wine_session_scripts/ptys.sh" stop || true
  wine_session_display_stop
}

wine_session_display_pid=
wine_session_display_stop() {
  if [ -n "$wine_session_display_pid" ]; then
    kill "$wine_session_display_pid" 2>/dev/null || true
    wait "$wine_session_display_pid" 2>/dev/null || true
    wine_session_display_pid=
  fi
}

wine_session_display_start() {
  local n lock
  n=$(( $(printf '%s' "$CRYVA_CACHE" | cksum | cut -d' ' -f1) % 500 + 100 ))
  for _ in $(seq 50); do
    lock=/tmp/.X$n-lock
    # A lock whose server is gone (an earlier run that was killed) is stale.
    if [ -e "$lock" ] && ! kill -0 "$(tr -d ' ' <"$lock" 2>/dev/null)" 2>/dev/null; then
      rm -f "$lock" "/tmp/.X11-unix/X$n"
    fi
    [ -e "$lock" ] || break
    n=$((n + 1))
  done
  setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >"$CRYVA_CACHE/xvfb.log" 2>&1 &
  wine_session_display_pid=$!
  for _ in $(seq 200); do
    [ -S "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$wine_session_display_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -S "/tmp/.X11-unix/X$n" ]; then
    echo "wine-session: Xvfb :$n did not start (see $CRYVA_CACHE/xvfb.log)" >&2
    wine_session_display_stop
    return 1
  fi
  export DISPLAY=":$n"
}

wine_session_start() {
  local pairs=${1:-0}
  # A server still shutting down from an earlier run would take the new clients
  # with it: wait until it is gone before starting ours.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  trap wine_session_stop EXIT
  wine_session_display_start
  # The server's own diagnostics go to a file: a hang-up of a serial line it holds
  # open (a pty pair ending) makes it dump its whole object table on stderr, which
  # would bury the run's output.
  setsid wineserver -p </dev/null 2>"$CRYVA_CACHE/wineserver.log"
  wine cmd /c exit 0 >/dev/null 2>&1 || true
  if [ "$pairs" -gt 0 ]; then
    setsid "$wine_session_scripts/ptys.sh" start "$pairs" </dev/null
    export CRYVA_PTYS=$pairs
  fi
}
