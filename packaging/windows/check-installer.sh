#!/usr/bin/env bash
# Checks the Windows installer in the current Wine prefix: check-installer.sh SETUP.EXE VERSION
# A silent install puts the program, its Start-menu entry and its Add/Remove Programs record in
# place; a silent uninstall takes all of them away again. The entry and the record are looked
# up by name, wherever the prefix keeps them.
set -euo pipefail
export PATH="/usr/lib/wine:$PATH"  # Debian keeps wine64 there
setup=$1
version=$2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
folder=$(winepath -u 'C:\Program Files\Tolvik' 2>/dev/null)
shared=$(winepath -u 'C:\ProgramData' 2>/dev/null)
failed=0
check() {
    if eval "$2"; then echo "ok   installer: $1"; else echo "FAIL installer: $1"; failed=1; fi
}
# The Start-menu entry, if any.
entry() { find "$shared" -path '*/Start Menu/Programs/Tolvik.lnk' 2>/dev/null; }
# The values of the uninstall record named Tolvik, as "name value" lines; nothing without one.
record() {
    wine64 reg query 'HKLM\Software' /s 2>/dev/null | tr -d '\r' |
        awk '/^HKEY/ { on = $0 ~ /\\Uninstall\\Tolvik$/; next } on && NF >= 3 { $2 = ""; print }'
}
value() { awk -v v="$1" '$1 == v { $1 = ""; sub(/^ +/, ""); print }' <<<"$values"; }

wine64 "$setup" /S
wineserver -w
values=$(record)
check "the program is in Program Files" '[ -f "$folder/tolvik.exe" ] && [ -f "$folder/platforms/qwindows.dll" ]'
check "the Start menu has its entry" '[ -n "$(entry)" ]'
check "Add/Remove Programs names it" '[ "$(value DisplayName)" = Tolvik ]'
check "with its version $version" '[ "$(value DisplayVersion)" = "$version" ]'
check "its publisher and uninstaller" '[ -n "$(value Publisher)" ] && value UninstallString | grep -q uninstall.exe'

wine64 "$folder/uninstall.exe" /S
wineserver -w
sleep 1
wineserver -w
check "uninstalling removes the folder" '[ ! -e "$folder" ]'
check "and the Start-menu entry" '[ -z "$(entry)" ]'
check "and the record" '[ -z "$(record)" ]'
exit $failed
