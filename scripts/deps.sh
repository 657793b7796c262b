#!/usr/bin/env bash
# Installs the packages of scripts/packages.txt that are missing, and nothing when all are there.
# Usage: scripts/deps.sh [SECTION...]   (the names before the first section always count)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sections=" $* "
wanted=$(awk -v want="$sections" '
    { sub(/#.*/, "") }
    /^\[.*\]$/ { name = substr($0, 2, length($0) - 2); on = index(want, " " name " ") > 0; next }
    NF && (name == "" || on) { for (i = 1; i <= NF; i++) print $i }
' "$here/packages.txt" | sort -u)
missing=()
for pkg in $wanted; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >/dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
