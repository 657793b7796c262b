#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: wine-run.sh QT-DIR PROGRAM [ARGUMENTS...]
# The build's own Wine prefix (WINEPREFIX, else build-win/wine beside the program's build), Qt's
# and MinGW's DLLs on Wine's path, and Qt's variables handed on in the WINEQT_ form, the only one
# Wine passes to a program. Qt's messages go to stderr rather than the debugger output.
set -euo pipefail
export PATH="/usr/lib/wine:$PATH"  # Debian keeps wine64 there
qt=$1
shift
mingw_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
pthread_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
export WINEPATH="Z:${qt//\//\\}\\bin;Z:${mingw_runtime//\//\\};Z:${pthread_runtime//\//\\}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}  # no Mono or Gecko dialogs
for name in $(compgen -e | grep '^QT_' || true); do export "WINE$name=${!name}"; done
export WINEQT_FORCE_STDERR_LOGGING=1
exec wine64 "$@"
