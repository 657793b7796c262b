#!/usr/bin/env bash
# The desktop test: the built program on Xvfb with openbox and the accessibility bus, driven
# from outside with xdotool. Screenshots of each stage go to out/desktop/.
#   scripts/desktop-test.sh                      the Linux build (built first)
#   scripts/desktop-test.sh --wine QT-DIR EXE    the Windows build under Wine (no AT-SPI there);
#                                                screenshots go to out/desktop-windows/
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$here/deps.sh" desktop
if [ "${1:-}" = --wine ]; then
    out="$root/out/desktop-windows"
    args=(--app "$3" --wine "$2" "$root/packaging/windows/wine-run.sh")
else
    "$here/build.sh"
    out="$root/out/desktop"
    args=(--app "$root/build/app/tolvik")
fi
rm -rf "$out" && mkdir -p "$out"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY="$display"
dbus-run-session -- bash -c '
    out=$1 root=$2
    shift 2
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$out/at-spi.log" 2>&1 &
    openbox >"$out/openbox.log" 2>&1 &
    sleep 1
    status=0
    /usr/bin/python3 "$root/tests/desktop/desktop_test.py" --out "$out" "$@" || status=$?
    kill %1 %2 2>/dev/null
    exit $status
' desktop "$out" "$root" "${args[@]}" 2>"$out/session.log"
