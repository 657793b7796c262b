#!/usr/bin/env bash
# Checks the Windows installer in the current Wine prefix: check-installer.sh SETUP.EXE VERSION
# A silent install puts the program, its Start-menu entry and its Add/Remove Programs record in
# place; a silent uninstall takes all of them away again.
set -euo pipefail
export PATH="/usr/lib/wine:$PATH"  # Debian keeps wine64 there
setup=$1
version=$2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvik'
folder=$(winepath -u 'C:\Program Files\Tolvik' 2>/dev/null)
menu=$(winepath -u 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tolvik.lnk' 2>/dev/null)
failed=0
check() {
    if eval "$2"; then echo "ok   installer: $1"; else echo "FAIL installer: $1"; failed=1; fi
}
record() { wine64 reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

wine64 "$setup" /S
wineserver -w
check "the program is in Program Files" '[ -f "$folder/tolvik.exe" ] && [ -f "$folder/platforms/qwindows.dll" ]'
check "the Start menu has its entry" '[ -f "$menu" ]'
check "Add/Remove Programs names it" '[ "$(record DisplayName)" = Tolvik ]'
check "with its version $version" '[ "$(record DisplayVersion)" = "$version" ]'
check "its publisher and uninstaller" '[ -n "$(record Publisher)" ] && record UninstallString | grep -q uninstall.exe'

wine64 "$folder/uninstall.exe" /S
wineserver -w
sleep 1
wineserver -w
check "uninstalling removes the folder" '[ ! -e "$folder" ]'
check "and the Start-menu entry" '[ ! -e "$menu" ]'
check "and the record" '! wine64 reg query "$key" >/dev/null 2>&1'
exit $failed
