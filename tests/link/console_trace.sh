#!/usr/bin/env bash
# The trace's console output: the process needs a console, which a test under ctest
# lacks, so the test runs on a pty (script) and its output is searched for the texts
# it printed through the trace. Argument: the test_dbg_trace program.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/wine-env.sh"
out=$(script -q -c "wine '$1' --gtest_also_run_disabled_tests --gtest_filter=DebugTraceTest.DISABLED_ConsoleReceivesTextsAsPrinted" /dev/null | tr -d '\r')
status=$?
# The console draws with escape sequences and moves the cursor over blanks: keep
# the printable characters other than blanks.
text=$(printf '%s' "$out" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d ' ' | tr -cd '[:print:]\n')
grep -q "CONSOLE-TRACE" <<<"$text" || { echo "no console text in: $text"; exit 1; }
grep -q "KRDG?A" <<<"$text" || { echo "no command in: $text"; exit 1; }
grep -q "PASSED.*1test" <<<"$text" || { echo "the console test did not pass: $text"; exit 1; }
exit $status
