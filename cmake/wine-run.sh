#!/usr/bin/env bash
# Runs one Windows program of the build under Wine, quietly and without a
# display, in a 32-bit Wine prefix of its own: the emulator ctest uses.
#   wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# The first run makes the prefix. Whenever no wineserver is running for it,
# one is started here with its standard streams closed (and the session's
# services booted the same way): a server or service started from inside a
# test would inherit ctest's output pipe and keep ctest waiting on it.
# Wine writes CR LF line ends; they are turned back into LF so that ctest
# and gtest_discover_tests read the output as a native test's.
set -euo pipefail
prefix=$1
shift

export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser engine installers
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$prefix"
# One setup at a time. What starts here lives on after it: it must hold
# neither the lock (fd 9) nor any stream of ours.
detached() { "$@" </dev/null >/dev/null 2>&1 9>&-; }
{
  flock 9
  started=0
  if detached wineserver -p30; then started=1; fi  # 2: one is running already
  if [ ! -e "$prefix/.made" ]; then
    detached wineboot -i
    touch "$prefix/.made"
  elif [ "$started" = 1 ]; then
    detached wineboot
  fi
} 9>"$prefix.lock"

set +e
wine "$@" | tr -d '\r'
status=${PIPESTATUS[0]}
exit "$status"
