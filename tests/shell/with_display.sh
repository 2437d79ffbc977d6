#!/usr/bin/env bash
# Runs one test program on a private X display (Xvfb) with a window manager (openbox), since
# minimising, moving and centring a window are the window manager's work. Everything the web view
# would write goes to a temporary home that is removed afterwards.
#
#   with_display.sh PROGRAM [ARGS...]
set -euo pipefail

if [[ "${1:-}" != "--inside" ]]; then
  home=$(mktemp -d /tmp/pulsaran-display-XXXXXX)
  trap 'rm -rf "$home"' EXIT
  mkdir -p "$home/cache" "$home/data" "$home/config" "$home/run"
  chmod 700 "$home/run"
  export HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
  export XDG_RUNTIME_DIR="$home/run" NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true
  # Not exec: the trap removes the home when the program is done.
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$0" --inside "$@"
  exit $?
fi
shift

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# Wait (bounded) until the window manager has announced itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
status=0
"$@" || status=$?
kill "$wm" 2>/dev/null || true
wait "$wm" 2>/dev/null || true
exit "$status"
