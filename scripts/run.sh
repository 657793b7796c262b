#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tolvik.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/deps.sh"
"$here/build.sh"
# Qt wants a private runtime directory (mode 0700, as mktemp -d makes it); a bare session has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
    "$here/../build/app/tolvik"
else
    exec "$here/../build/app/tolvik"
fi
