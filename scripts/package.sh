#!/usr/bin/env bash
# Builds the Debian package into build/ and checks it: the desktop entry, the AppStream
# metainfo and lintian on the .deb. Prints the package's path last.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$here/deps.sh" package
"$here/build.sh"
cd "$root/build"
rm -f tolvik_*.deb
cpack -G DEB >/dev/null
deb=$(ls "$root"/build/tolvik_*.deb)
desktop-file-validate "$root/packaging/org.tolvik.Tolvik.desktop"
appstreamcli validate --no-net --pedantic "$root/packaging/org.tolvik.Tolvik.metainfo.xml"
# Errors and warnings both fail: the package has none.
lintian --fail-on error,warning "$deb"
echo "$deb"
