# Sourced after wine-env.sh by the scripts that run the project's programs: one
# persistent wineserver for the whole run (programs start in milliseconds and share
# their named objects) and pty pairs for serial lines (scripts/ptys.sh).
#
#   wine_session_start [PAIRS]   replaces a server left by an earlier run; PAIRS pty
#                                pairs, exported as CRYVA_PTYS; everything is
#                                stopped when the script exits
#
# Both run in a session of their own: a Ctrl-C typed at the terminal goes to the
# terminal's process group, and would end the wineserver (and with it every
# program of the prefix) and the socat processes behind the serial lines before the
# script could stop its programs in order.
wine_session_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wine_session_stop() {
  wineserver -k 2>/dev/null || true
  "$wine_session_scripts/ptys.sh" stop || true
}

wine_session_start() {
  local pairs=${1:-0}
  # A server still shutting down from an earlier run would take the new clients
  # with it: wait until it is gone before starting ours.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  # The server's own diagnostics go to a file: a hang-up of a serial line it holds
  # open (a pty pair ending) makes it dump its whole object table on stderr, which
  # would bury the run's output.
  setsid wineserver -p </dev/null 2>"$CRYVA_CACHE/wineserver.log"
  trap wine_session_stop EXIT
  wine cmd /c exit 0 >/dev/null 2>&1 || true
  if [ "$pairs" -gt 0 ]; then
    setsid "$wine_session_scripts/ptys.sh" start "$pairs" </dev/null
    export CRYVA_PTYS=$pairs
  fi
}
