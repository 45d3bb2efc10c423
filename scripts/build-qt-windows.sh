#!/usr/bin/env bash
# Installs qtbase 6.4.2 for x86_64-w64-mingw32 (release, shared, posix
# threads) into $VESTREL_QT_WINDOWS (default ~/.cache/vestrel/qt-6.4.2-win64).
#
# Quiet and instant when that prefix is complete. When
# VESTREL_QT_WINDOWS_ARCHIVE names a .tar.zst of such a prefix (top folder
# qt-6.4.2-win64/), it is unpacked instead, after checking the .sha256 file
# beside it when there is one. Otherwise qtbase is built from Debian's source
# package, which takes about an hour on two cores:
#   - a deb-src entry is added when none exists, and the sources of qt6-base
#     and sqlite3 are fetched;
#   - SQLite's amalgamation is made natively and compiled into a static
#     library for mingw (Debian's Qt source bundles no SQLite);
#   - the tablet headers the Windows platform plugin includes, which Debian's
#     Qt source leaves out, are taken from Debian's libwine-dev;
#   - qtbase is configured for win32-g++ with the build machine's Qt 6.4.2
#     tools as host tools, built and installed.
#
#   VESTREL_QT_WINDOWS_WORK  where the sources and the build go (default
#                            ~/.cache/vestrel/qt-windows-build; kept, so an
#                            interrupted build resumes)
#   VESTREL_QT_BUILD_JOBS    parallel jobs for the Qt build (default 1)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VESTREL_SCRIPT_NAME="$(basename "$0")"
# shellcheck source=scripts/debian-source.sh
. "$ROOT/scripts/debian-source.sh"

QT_VERSION=6.4.2
PREFIX="${VESTREL_QT_WINDOWS:-$HOME/.cache/vestrel/qt-$QT_VERSION-win64}"
ARCHIVE="${VESTREL_QT_WINDOWS_ARCHIVE:-}"
WORK="${VESTREL_QT_WINDOWS_WORK:-$HOME/.cache/vestrel/qt-windows-build}"
JOBS="${VESTREL_QT_BUILD_JOBS:-1}"
TRIPLE=x86_64-w64-mingw32
MARKER=.vestrel-complete
UNFINISHED=.vestrel-unfinished

complete() {
    [ -f "$PREFIX/$MARKER" ] && return 0
    [ ! -e "$PREFIX/$UNFINISHED" ] &&
        [ -f "$PREFIX/lib/cmake/Qt6/Qt6Config.cmake" ] &&
        [ -f "$PREFIX/bin/Qt6Core.dll" ]
}

unpack_archive() {
    [ -f "$ARCHIVE" ] || die "VESTREL_QT_WINDOWS_ARCHIVE names no file: $ARCHIVE"
    if [ -f "$ARCHIVE.sha256" ]; then
        say "checking $(basename "$ARCHIVE")"
        local expected actual
        expected="$(cut -d' ' -f1 "$ARCHIVE.sha256")"
        actual="$(sha256sum "$ARCHIVE" | cut -d' ' -f1)"
        [ "$expected" = "$actual" ] || die "checksum mismatch for $ARCHIVE"
    fi
    command -v zstd >/dev/null || ensure_packages zstd
    local parent staging
    parent="$(dirname "$PREFIX")"
    mkdir -p "$parent"
    staging="$(mktemp -d "$parent/.qt-unpack.XXXXXX")"
    trap 'rm -rf "$staging"' EXIT
    say "unpacking $(basename "$ARCHIVE") into $PREFIX"
    tar --zstd -xf "$ARCHIVE" -C "$staging"
    [ -f "$staging/qt-$QT_VERSION-win64/lib/cmake/Qt6/Qt6Config.cmake" ] ||
        die "$ARCHIVE has no qt-$QT_VERSION-win64/ Qt prefix at its top"
    rm -rf "$PREFIX"
    mv "$staging/qt-$QT_VERSION-win64" "$PREFIX"
    rm -rf "$staging"
    trap - EXIT
}

# Builds SQLite's amalgamation natively, then a static library for mingw, in
# $WORK/sqlite-windows/{include,lib}.
build_sqlite() {
    local out="$WORK/sqlite-windows"
    [ -f "$out/lib/libsqlite3.a" ] && return 0
    local orig tree
    orig="$(find "$WORK/src/sqlite3" -maxdepth 1 -name 'sqlite3_*.orig.tar.*' ! -name '*-www*' | head -n 1)"
    [ -n "$orig" ] || die "no sqlite3 source tarball in $WORK/src/sqlite3"
    rm -rf "$WORK/sqlite"
    mkdir -p "$WORK/sqlite"
    tar -xf "$orig" -C "$WORK/sqlite"
    tree="$(find "$WORK/sqlite" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    say "making SQLite's amalgamation"
    mkdir -p "$tree/bld"
    (cd "$tree/bld" && ../configure --disable-tcl >configure.log 2>&1 && nice make sqlite3.c >make.log 2>&1) ||
        die "making sqlite3.c failed (logs in $tree/bld)"
    say "compiling SQLite for $TRIPLE"
    mkdir -p "$out/include" "$out/lib"
    nice "$TRIPLE-gcc-posix" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
        -c "$tree/bld/sqlite3.c" -o "$tree/bld/sqlite3.o"
    "$TRIPLE-ar" rcs "$out/lib/libsqlite3.a.tmp" "$tree/bld/sqlite3.o"
    cp "$tree/bld/sqlite3.h" "$tree/bld/sqlite3ext.h" "$out/include/"
    mv "$out/lib/libsqlite3.a.tmp" "$out/lib/libsqlite3.a"
}

# Puts wintab.h and pktdef.h from Debian's libwine-dev (LGPL) where the
# Windows platform plugin includes them, with the three macros they expect
# from Wine's own headers.
add_wintab_headers() {
    local qtsrc="$1" dest="$1/src/3rdparty/wintab"
    [ -f "$dest/wintab.h" ] && return 0
    local deb="$WORK/src/libwine-dev"
    rm -rf "$deb"
    mkdir -p "$deb"
    if [ "$(id -u)" -eq 0 ]; then chmod a+rwx "$deb"; fi
    say "fetching wintab.h and pktdef.h from libwine-dev"
    (cd "$deb" && apt-get download -qq libwine-dev >/dev/null 2>&1) || die "apt-get download libwine-dev failed"
    dpkg-deb -x "$deb"/libwine-dev_*.deb "$deb/root"
    local headers
    headers="$(find "$deb/root" -path '*/wine/windows/wintab.h' -printf '%h\n' | head -n 1)"
    { [ -n "$headers" ] && [ -f "$headers/pktdef.h" ]; } ||
        die "libwine-dev has no wine/windows/wintab.h and pktdef.h"
    mkdir -p "$dest"
    cp "$headers/pktdef.h" "$dest/"
    awk '{ print }
        /^#define __WINE_WINTAB_H/ && !done {
            print ""
            print "#ifdef UNICODE"
            print "#define WINELIB_NAME_AW(x) x##W"
            print "#else"
            print "#define WINELIB_NAME_AW(x) x##A"
            print "#endif"
            print "#define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;"
            print "#define API WINAPI"
            done = 1
        }' "$headers/wintab.h" >"$dest/wintab.h.tmp"
    grep -q 'define DECL_WINELIB_TYPE_AW' "$dest/wintab.h.tmp" || die "wintab.h has no __WINE_WINTAB_H guard to extend"
    mv "$dest/wintab.h.tmp" "$dest/wintab.h"
}

build_qt() {
    ensure_packages g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools \
        cmake ninja-build tcl dpkg-dev xz-utils
    mkdir -p "$WORK/src"
    if [ ! -f "$WORK/src/.fetched" ]; then
        fetch_debian_source qt6-base "$WORK/src/qt6-base" --download-only
        fetch_debian_source sqlite3 "$WORK/src/sqlite3" --download-only
        touch "$WORK/src/.fetched"
    fi
    build_sqlite

    local qtsrc="$WORK/qtbase-everywhere-src-$QT_VERSION"
    if [ ! -d "$qtsrc" ]; then
        local orig
        orig="$(find "$WORK/src/qt6-base" -maxdepth 1 -name "qt6-base_${QT_VERSION}*.orig.tar.*" | head -n 1)"
        [ -n "$orig" ] || die "no qt6-base source tarball in $WORK/src/qt6-base"
        say "unpacking $(basename "$orig")"
        tar -xf "$orig" -C "$WORK"
        [ -d "$qtsrc" ] || die "$(basename "$orig") has no qtbase-everywhere-src-$QT_VERSION/"
    fi
    add_wintab_headers "$qtsrc"

    local sqlite="$WORK/sqlite-windows" build="$qtsrc/build-win64"
    export VESTREL_SQLITE_WINDOWS="$sqlite"
    mkdir -p "$build" "$PREFIX"
    touch "$PREFIX/$UNFINISHED"
    if [ ! -f "$build/CMakeCache.txt" ]; then
        say "configuring qtbase (log: $build/configure.log)"
        (cd "$build" && nice ../configure -prefix "$PREFIX" -release -platform linux-g++ -xplatform win32-g++ \
            -qt-host-path /usr -nomake examples -nomake tests -no-opengl -no-dbus -no-icu \
            -schannel -no-openssl -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -no-freetype \
            -sql-sqlite -system-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql -no-sql-ibase \
            -no-sql-oci -no-sql-db2 -- -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-qt-build.cmake" \
            -DSQLite3_INCLUDE_DIR="$sqlite/include" -DSQLite3_LIBRARY="$sqlite/lib/libsqlite3.a" \
            -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >configure.log 2>&1) || {
            tail -n 40 "$build/configure.log" >&2
            rm -f "$build/CMakeCache.txt"
            die "configuring qtbase failed (log: $build/configure.log)"
        }
    fi
    say "building qtbase with $JOBS job(s); about an hour on two cores (log: $build/build.log)"
    nice cmake --build "$build" --parallel "$JOBS" >"$build/build.log" 2>&1 || {
        tail -n 40 "$build/build.log" >&2
        die "building qtbase failed (log: $build/build.log)"
    }
    say "installing into $PREFIX"
    cmake --install "$build" >"$build/install.log" 2>&1 || die "installing qtbase failed (log: $build/install.log)"
}

if complete; then
    exit 0
fi
if [ -n "$ARCHIVE" ]; then
    unpack_archive
else
    build_qt
fi
rm -f "$PREFIX/$UNFINISHED"
touch "$PREFIX/$MARKER"
say "Qt $QT_VERSION for Windows is in $PREFIX"
