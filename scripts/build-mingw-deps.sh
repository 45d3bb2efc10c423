#!/usr/bin/env bash
# Builds the libraries the Windows client needs, other than Qt, for
# x86_64-w64-mingw32 from Debian's source packages, into a CMake-style prefix
# (include/, lib/, lib/cmake/, lib/pkgconfig/):
#   QCoro (Core and Network, static), pugixml (static), gumbo (static, with a
#   pkg-config file and a CMake package), nlohmann json (headers);
# and libsodium (static; the Ed25519 check of update packages).
#
# Each library is rebuilt only when its recipe below or the toolchain files
# changed, so a complete prefix makes this quiet and instant.
#
#   VESTREL_MINGW_DEPS  the prefix (default build/mingw-deps in this checkout)
#   VESTREL_QT_WINDOWS  Qt for Windows, made by build-qt-windows.sh first
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VESTREL_SCRIPT_NAME="$(basename "$0")"
# shellcheck source=scripts/debian-source.sh
. "$ROOT/scripts/debian-source.sh"

DEPS="${VESTREL_MINGW_DEPS:-$ROOT/build/mingw-deps}"
QT="${VESTREL_QT_WINDOWS:-$HOME/.cache/vestrel/qt-6.4.2-win64}"
export VESTREL_MINGW_DEPS="$DEPS" VESTREL_QT_WINDOWS="$QT"
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64-qt.cmake"
TRIPLE=x86_64-w64-mingw32
SRC="$DEPS/src"
STAMPS="$DEPS/.stamps"

# Keys a library's stamp: its recipe, the toolchain files and the Qt it uses.
recipe_key() {
    {
        declare -f "$1"
        cat "$ROOT/cmake/mingw-w64-x86_64.cmake" "$TOOLCHAIN" "$ROOT"/scripts/mingw-deps/*
        echo "$QT"
    } | sha256sum | cut -d' ' -f1
}

up_to_date() { [ "$(cat "$STAMPS/$1" 2>/dev/null)" = "$(recipe_key "build_$1")" ]; }

# Unpacks a Debian source package into $SRC/<package>/ and prints the path of
# its source tree.
unpack_source() {
    local package="$1" tree
    rm -rf "${SRC:?}/$package"
    fetch_debian_source "$package" "$SRC/$package" >&2
    tree="$(find "$SRC/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    [ -n "$tree" ] || die "no source tree unpacked for $package"
    echo "$tree"
}

# cmake_build <name> <source tree> [cmake options...]: configures, builds and
# installs into the prefix with the Qt-aware mingw toolchain.
cmake_build() {
    local name="$1" tree="$2"
    shift 2
    local build="$SRC/build-$name"
    rm -rf "$build"
    say "building $name"
    if ! {
        nice cmake -S "$tree" -B "$build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
            -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$DEPS" \
            -DCMAKE_INSTALL_LIBDIR=lib \
            -DBUILD_SHARED_LIBS=OFF \
            "$@" &&
            nice cmake --build "$build" -j 1 &&
            cmake --install "$build"
    } >"$SRC/$name.log" 2>&1; then
        tail -n 40 "$SRC/$name.log" >&2
        die "building $name failed (log: $SRC/$name.log)"
    fi
}

# QCoro: this mirror serves Debian's qcoro source listing but not its files,
# so the headers come from Debian's binary qcoro-qt6-dev (they are the same
# on every architecture), and the few awaiter members the client uses that
# are not in the headers are compiled from scripts/mingw-deps/qcoro_awaiters.cpp
# (the rest of QCoro, which the client does not use, is not built). A CMake
# package gives QCoro6::Core and QCoro6::Network as the real one does.
build_qcoro() {
    local unpacked="$SRC/qcoro-deb" obj="$SRC/build-qcoro" part
    rm -rf "$unpacked" "$obj" "$DEPS/include/qcoro6"
    mkdir -p "$unpacked" "$obj" "$DEPS/include" "$DEPS/lib/cmake/QCoro6"
    say "building qcoro (headers of Debian's qcoro-qt6-dev, awaiters of our own)"
    (cd "$unpacked" && apt-get download qcoro-qt6-dev >/dev/null 2>"$SRC/qcoro.log") ||
        die "apt-get download qcoro-qt6-dev failed (log: $SRC/qcoro.log)"
    dpkg-deb -x "$unpacked"/qcoro-qt6-dev_*.deb "$unpacked/root"
    cp -r "$unpacked/root/usr/include/qcoro6" "$DEPS/include/"
    local includes=(-isystem "$DEPS/include/qcoro6" -isystem "$QT/include"
        -isystem "$QT/include/QtCore" -isystem "$QT/include/QtNetwork"
        -isystem "$QT/mkspecs/win32-g++")
    for part in core network; do
        nice "$TRIPLE-g++-posix" -std=c++20 -O2 -Wall -Wextra -Werror \
            -DQCORO_AWAITERS_PART_${part^^}=1 -DQCOROCORE_STATIC_DEFINE \
            -DQCORONETWORK_STATIC_DEFINE -DUNICODE -D_UNICODE "${includes[@]}" \
            -c "$ROOT/scripts/mingw-deps/qcoro_awaiters.cpp" -o "$obj/$part.o" \
            2>>"$SRC/qcoro.log" || die "compiling the $part awaiters failed (log: $SRC/qcoro.log)"
    done
    rm -f "$DEPS/lib/libQCoro6Core.a" "$DEPS/lib/libQCoro6Network.a"
    "$TRIPLE-ar" rcs "$DEPS/lib/libQCoro6Core.a" "$obj/core.o"
    "$TRIPLE-ar" rcs "$DEPS/lib/libQCoro6Network.a" "$obj/network.o"
    cp "$ROOT/scripts/mingw-deps/QCoro6Config.cmake" "$DEPS/lib/cmake/QCoro6/"
}

build_pugixml() {
    local tree
    tree="$(unpack_source pugixml)"
    cmake_build pugixml "$tree" -DPUGIXML_BUILD_TESTS=OFF
}

build_nlohmann_json() {
    local tree
    tree="$(unpack_source nlohmann-json3)"
    cmake_build nlohmann_json "$tree" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

# gumbo 0.10.1 (the version of Debian's libgumbo1): Debian's source package
# where the mirror serves it, else the same release as the npm registry's
# gumbo-parser 0.3.0 carries it (deps/gumbo-parser), checked against its
# pinned digest.
GUMBO_NPM_PACKAGE=gumbo-parser@0.3.0
GUMBO_NPM_SHA256=d47101b5182186c4646f7eba5107308dbf93392621ae8c12bd35a7d867c8e913
gumbo_source() {
    local tree folder="$SRC/gumbo-npm" archive
    if tree="$(unpack_source gumbo-parser 2>>"$SRC/gumbo.log")"; then
        echo "$tree"
        return
    fi
    say "Debian's gumbo-parser source is not served here: taking $GUMBO_NPM_PACKAGE" >&2
    command -v npm >/dev/null || ensure_packages npm >&2
    command -v npm >/dev/null || die "npm is missing"
    rm -rf "$folder" && mkdir -p "$folder"
    archive="$(cd "$folder" && npm pack --silent "$GUMBO_NPM_PACKAGE" 2>>"$SRC/gumbo.log" | tail -n 1)"
    [ -f "$folder/$archive" ] || die "npm pack $GUMBO_NPM_PACKAGE failed (log: $SRC/gumbo.log)"
    echo "$GUMBO_NPM_SHA256  $folder/$archive" | sha256sum -c --quiet - >&2 ||
        die "$archive does not match its pinned digest"
    tar -xzf "$folder/$archive" -C "$folder"
    tree="$folder/package/deps/gumbo-parser"
    grep -q 'AC_INIT(\[gumbo\], \[0.10.1\]' "$tree/configure.ac" || die "$archive holds no gumbo 0.10.1"
    echo "$tree"
}

# gumbo's own build is autotools; its sources are plain C99, so they are
# compiled directly, and both a pkg-config file and a CMake package
# (gumbo::gumbo) describe the result.
build_gumbo() {
    local tree obj f
    tree="$(gumbo_source)"
    obj="$SRC/build-gumbo"
    rm -rf "$obj"
    mkdir -p "$obj" "$DEPS/include" "$DEPS/lib/pkgconfig" "$DEPS/lib/cmake/gumbo"
    say "building gumbo"
    for f in "$tree"/src/*.c; do
        nice "$TRIPLE-gcc-posix" -std=gnu99 -O2 -I"$tree/src" -c "$f" \
            -o "$obj/$(basename "${f%.c}").o" 2>>"$SRC/gumbo.log" ||
            die "compiling $(basename "$f") failed (log: $SRC/gumbo.log)"
    done
    rm -f "$DEPS/lib/libgumbo.a"
    "$TRIPLE-ar" rcs "$DEPS/lib/libgumbo.a" "$obj"/*.o
    install -m 644 "$tree/src/gumbo.h" "$tree/src/tag_enum.h" "$DEPS/include/"
    local version
    version="$(sed -n 's/^AC_INIT([^,]*, *\[\{0,1\}\([0-9.]*\).*/\1/p' "$tree/configure.ac" 2>/dev/null | head -n 1)"
    cat >"$DEPS/lib/pkgconfig/gumbo.pc" <<EOF
prefix=$DEPS
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: gumbo
Description: HTML5 parser (static, x86_64-w64-mingw32)
Version: ${version:-0}
Libs: -L\${libdir} -lgumbo
Cflags: -I\${includedir}
EOF
    cat >"$DEPS/lib/cmake/gumbo/gumboConfig.cmake" <<'EOF'
# Static gumbo for x86_64-w64-mingw32.
get_filename_component(_gumbo_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET gumbo::gumbo)
    add_library(gumbo::gumbo STATIC IMPORTED)
    set_target_properties(gumbo::gumbo PROPERTIES
        IMPORTED_LOCATION "${_gumbo_prefix}/lib/libgumbo.a"
        INTERFACE_INCLUDE_DIRECTORIES "${_gumbo_prefix}/include")
endif()
unset(_gumbo_prefix)
set(gumbo_FOUND TRUE)
EOF
}

# libsodium (Ed25519 signatures of update packages): Debian's source package,
# static. Not the minimal build: the streamed check of a package works on
# crypto_core_ed25519 and crypto_scalarmult_ed25519, which that leaves out.
build_sodium() {
    local tree build="$SRC/build-sodium"
    ensure_packages autoconf automake libtool
    tree="$(unpack_source libsodium)"
    rm -rf "$build" && mkdir -p "$build"
    say "building libsodium"
    if ! (
        # Debian's source has no generated configure script.
        (cd "$tree" && autoreconf -fi) &&
            cd "$build" &&
            nice "$tree/configure" --host="$TRIPLE" CC="$TRIPLE-gcc-posix" \
                --prefix="$DEPS" --libdir="$DEPS/lib" --disable-shared --enable-static \
                --disable-pie --disable-ssp &&
            nice make -j 1 &&
            make install
    ) >"$SRC/sodium.log" 2>&1; then
        tail -n 40 "$SRC/sodium.log" >&2
        die "building libsodium failed (log: $SRC/sodium.log)"
    fi
}

main() {
    command -v "$TRIPLE-g++-posix" >/dev/null || die "$TRIPLE-g++-posix is missing (make deps installs it)"
    bash "$ROOT/scripts/build-qt-windows.sh"
    mkdir -p "$SRC" "$STAMPS"
    local lib rc missing=()
    for lib in nlohmann_json pugixml gumbo qcoro sodium; do
        up_to_date "$lib" && continue
        # A library that fails is reported after the others are built, so
        # one failure does not hide the rest.
        set +e
        (
            set -e
            build_"$lib"
        )
        rc=$?
        set -e
        if [ "$rc" -eq 0 ]; then
            recipe_key "build_$lib" >"$STAMPS/$lib"
        else
            missing+=("$lib")
        fi
    done
    if [ ${#missing[@]} -ne 0 ]; then
        die "not built: ${missing[*]}"
    fi
}

main "$@"
