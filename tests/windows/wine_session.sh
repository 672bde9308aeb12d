#!/usr/bin/env bash
# wine_session.sh start|stop WINE LOG
# One Wine session serves a whole test run: CTest runs "start" before the
# first test that runs a Windows program and "stop" after the last
# (the wine_session fixture).
#
# Without it, every program starts a wineserver of its own, and Debian's
# wineserver wrapper makes it -p0: the server shuts down the moment its last
# program ends, telling Wine's system processes (services.exe and the rest)
# to quit and closing its socket. A program started in that moment, as the
# next command of a test script is, connects to a closing socket and ends
# with exit status 1 and no output of its own ("wine client error:0: recvmsg:
# Connection reset by peer"). A test
# cannot mend that with "wineserver -p" of its own: while the dying server
# holds the prefix's lock, that command gives way and exits with status 2.
#
# start: ends a server left by an earlier run, starts a persistent one, and
#   boots the session with one program, which also creates or updates the
#   prefix. Wine's first-run messages go to LOG, and so do the system
#   processes' own standard output and error, which thus keep no test's
#   output open.
# stop: ends the session's programs and its server.
set -euo pipefail
action=${1:-} wine=${2:-} log=${3:-}
[[ $action == start || $action == stop ]] && [[ -x $wine && -n $log ]] ||
  { echo "usage: $0 start|stop WINE LOG"; exit 2; }
: "${WINEPREFIX:?names the prefix of the test run}"
server=${wine%/*}/wineserver

end_session() {
  "$server" -k 2>/dev/null || true # status 1 when there is no server
  timeout 60 "$server" -w || { echo "the wineserver of $WINEPREFIX did not end"; exit 1; }
}

if [[ $action == stop ]]; then
  end_session
  echo "Wine session of $WINEPREFIX ended"
  exit 0
fi

end_session
mkdir -p "$WINEPREFIX"
"$server" -p </dev/null >/dev/null 2>&1 ||
  { echo "cannot start a persistent wineserver for $WINEPREFIX (status $?)"; exit 1; }
timeout 600 "$wine" cmd.exe /c exit </dev/null >"$log" 2>&1 ||
  { echo "the Wine session did not boot (status $?):" && cat "$log"; exit 1; }
echo "Wine session of $WINEPREFIX started (boot messages in $log)"
