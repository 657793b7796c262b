#!/usr/bin/env bash
# The desktop test: the built program on Xvfb with openbox and the accessibility bus, driven
# from outside with xdotool. Screenshots of each stage go to out/desktop/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$here/deps.sh" desktop
"$here/build.sh"
out="$root/out/desktop"
rm -rf "$out" && mkdir -p "$out"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY="$display"
dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$1/at-spi.log" 2>&1 &
    openbox >"$1/openbox.log" 2>&1 &
    sleep 1
    status=0
    /usr/bin/python3 "$2/tests/desktop/desktop_test.py" --app "$2/build/app/tolvik" --out "$1" || status=$?
    kill %1 %2 2>/dev/null
    exit $status
' desktop "$out" "$root" 2>"$out/session.log"
