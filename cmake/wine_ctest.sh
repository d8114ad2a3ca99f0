#!/usr/bin/env bash
# Runs the Windows sub-build's tests under one wineserver that stays up for the whole run.
# Left to itself, wineserver quits a few seconds after its last program exits; a test that
# starts in that moment connects to a server on its way out and dies before its first line
# ("wine client error:0: recvmsg: Connection reset by peer"). Keeping one server up for
# all the tests closes that gap, and saves each test the prefix's start.
# Usage: wine_ctest.sh WINESERVER WINE CTEST ARGS...   (WINEPREFIX comes from the environment)
set -uo pipefail
wineserver="$1"
wine="$2"
shift 2

# However the run ends, the server and the programs left in it go with it.
trap '"$wineserver" -k </dev/null >/dev/null 2>&1' EXIT
"$wineserver" -p </dev/null >/dev/null 2>&1
# The prefix's own processes (services, devices, the desktop) live as long as the server
# and keep the output of the program that started them. Started here, they hold nothing a
# test's runner waits on; started by a test, they would keep its output open for good.
"$wine" wineboot </dev/null >/dev/null 2>&1

"$@"
