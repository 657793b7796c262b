#!/usr/bin/env bash
# Builds Tolvik for Windows (x86-64) on Debian 12 and tests it under Wine:
#   1. installs what is missing (MinGW-w64, Wine, NSIS, a deb-src entry for Qt's source);
#   2. builds Qt's qtbase for MinGW from Debian's own source, once: it is kept in
#      $TOLVIK_QT_MINGW (default ~/.cache/tolvik/qt-<version>-mingw-<options hash>) and built
#      again only when the version or the options change;
#   3. cross-builds Tolvik into build-win/ and runs its test suite under Wine;
#   4. writes dist/tolvik-<version>-win64.zip (a folder that runs from anywhere) and
#      dist/tolvik-<version>-win64-setup.exe (an installer; both /S silent).
# Usage: scripts/windows.sh [--no-tests]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tests=1
[ "${1:-}" = --no-tests ] && tests=0

"$here/deps.sh" windows
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# --- Qt for MinGW -----------------------------------------------------------------------------
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools | sed 's/[+-].*//')
qt_options=(
    -DBUILD_SHARED_LIBS=ON -DINPUT_opengl=no -DFEATURE_schannel=ON
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_openssl=OFF -DFEATURE_icu=OFF
    -DFEATURE_zstd=OFF -DFEATURE_pkg_config=OFF -DFEATURE_jpeg=OFF -DFEATURE_tabletevent=OFF
    -DFEATURE_direct2d1_1=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
    -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DFEATURE_testlib=ON
)
hash=$(printf '%s\n' "$qt_version" "${qt_options[@]}" "$(cat "$root/packaging/windows/mingw.cmake")" |
    sha1sum | cut -c1-10)
qt=${TOLVIK_QT_MINGW:-$HOME/.cache/tolvik/qt-$qt_version-mingw-$hash}

if [ ! -f "$qt/.complete" ]; then
    echo "Building Qt $qt_version for MinGW into $qt (once; about 20 minutes)"
    if ! grep -rqs '^Types: deb-src' /etc/apt/sources.list.d/ /etc/apt/sources.list 2>/dev/null &&
        ! grep -qs '^deb-src' /etc/apt/sources.list; then
        echo "Adding a deb-src entry for bookworm (Qt's source)"
        printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
            "${sudo[@]}" tee /etc/apt/sources.list.d/tolvik-src.sources >/dev/null
        "${sudo[@]}" apt-get update -qq >/dev/null
    fi
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && apt-get source -qq "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)" >/dev/null 2>&1 ||
        apt-get source -qq qt6-base >/dev/null)
    src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
    rm -rf "$qt"  # a build that did not finish
    cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/packaging/windows/mingw.cmake" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
        -DCMAKE_INSTALL_PREFIX="$qt" "${qt_options[@]}" >"$work/configure.log" 2>&1 ||
        { tail -40 "$work/configure.log"; exit 1; }
    cmake --build "$work/build" --parallel "$(nproc)" >"$work/build.log" 2>&1 ||
        { tail -40 "$work/build.log"; exit 1; }
    cmake --install "$work/build" >/dev/null
    touch "$qt/.complete"
    rm -rf "$work"
    trap - EXIT
fi
echo "Qt for MinGW: $qt"

# --- Tolvik for Windows -----------------------------------------------------------------------
build="$root/build-win"
export WINEPREFIX=${WINEPREFIX:-$build/wine}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/packaging/windows/mingw.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/packaging/windows/wine-run.sh;$qt" \
    -DTOLVIK_TEST_PLATFORM=windows >/dev/null
cmake --build "$build" --parallel "$(nproc)"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Making a Wine prefix in $WINEPREFIX"
    WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
    wineserver -w
fi
# The tests run on Qt's windows platform, on a display of their own with a window manager.
if [ $tests = 1 ]; then
    "$here/deps.sh" desktop
    display=":$((200 + RANDOM % 100))"
    Xvfb "$display" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
    DISPLAY="$display" openbox >/dev/null 2>&1 &
    status=0
    (cd "$build" && DISPLAY="$display" ctest --output-on-failure --timeout 600) || status=$?
    kill $xvfb 2>/dev/null || true
    [ $status = 0 ] || exit $status
fi

# --- The zip and the installer ----------------------------------------------------------------
version=$(sed -n 's/.*"ProductVersion", "\([0-9.]*\)\\0".*/\1/p' "$root/app/tolvik.rc")
name="tolvik-$version-win64"
dist="$root/dist"
folder="$dist/$name"
rm -rf "$folder" "$dist/$name.zip" "$dist/$name-setup.exe"
mkdir -p "$folder"/{platforms,styles,imageformats,tls}
cp "$build/app/tolvik.exe" "$root/window/art/tolvik.ico" "$folder/"
for module in Core Gui Widgets Network; do cp "$qt/bin/Qt6$module.dll" "$folder/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$qt/plugins/styles/"*.dll "$folder/styles/"
cp "$qt/plugins/imageformats/"{qgif,qico}.dll "$folder/imageformats/"
cp "$qt/plugins/tls/"*.dll "$folder/tls/"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)" "$folder/"
done
find "$folder" -name '*.dll' -o -name '*.exe' | xargs x86_64-w64-mingw32-strip --strip-unneeded
(cd "$dist" && zip -qr "$name.zip" "$name")

# The installer installs exactly these files, and its uninstaller removes exactly them.
nsis=$(mktemp -d)
(
    cd "$folder"
    for dir in $(find . -type d | sort); do
        win=${dir#.}; win=${win//\//\\}
        echo "SetOutPath \"\$INSTDIR$win\""
        for file in $(find "$dir" -maxdepth 1 -type f | sort); do echo "File \"$folder/${file#./}\""; done
    done >"$nsis/files.nsh"
    for file in $(find . -type f | sort); do f=${file#./}; echo "Delete \"\$INSTDIR\\${f//\//\\}\""; done >"$nsis/unfiles.nsh"
    for dir in $(find . -mindepth 1 -type d | sort -r); do d=${dir#./}; echo "RMDir \"\$INSTDIR\\${d//\//\\}\""; done >>"$nsis/unfiles.nsh"
    echo 'SetOutPath "$INSTDIR"' >>"$nsis/files.nsh"
)
makensis -V2 -DVERSION="$version" -DSOURCE="$folder" -DFILES="$nsis/files.nsh" \
    -DUNFILES="$nsis/unfiles.nsh" -DOUTFILE="$dist/$name-setup.exe" \
    "$root/packaging/windows/tolvik.nsi" >/dev/null
rm -rf "$nsis"

# The installer, silently, in the build's Wine prefix: installed, registered, removed again; and
# the zip's program driven from outside as a user would (screenshots in out/desktop-windows/).
if [ $tests = 1 ]; then
    "$root/packaging/windows/check-installer.sh" "$dist/$name-setup.exe" "$version"
    "$here/desktop-test.sh" --wine "$qt" "$folder/tolvik.exe"
fi
echo "$dist/$name.zip"
echo "$dist/$name-setup.exe"
