# The mingw-w64 cross toolchain plus the Qt for Windows prefix and the
# libraries scripts/build-mingw-deps.sh installs. Qt's host tools (moc, rcc,
# uic) come from the build machine's own Qt of the same version.
#
#   VESTREL_QT_WINDOWS  installed Qt for Windows (cache variable or environment;
#                       default ~/.cache/vestrel/qt-6.4.2-win64)
#   VESTREL_MINGW_DEPS  prefix of the other libraries (cache variable or
#                       environment; default build/mingw-deps in this checkout)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

if(NOT VESTREL_QT_WINDOWS)
    if(DEFINED ENV{VESTREL_QT_WINDOWS} AND NOT "$ENV{VESTREL_QT_WINDOWS}" STREQUAL "")
        set(VESTREL_QT_WINDOWS "$ENV{VESTREL_QT_WINDOWS}")
    else()
        set(VESTREL_QT_WINDOWS "$ENV{HOME}/.cache/vestrel/qt-6.4.2-win64")
    endif()
endif()
if(NOT VESTREL_MINGW_DEPS)
    if(DEFINED ENV{VESTREL_MINGW_DEPS} AND NOT "$ENV{VESTREL_MINGW_DEPS}" STREQUAL "")
        set(VESTREL_MINGW_DEPS "$ENV{VESTREL_MINGW_DEPS}")
    else()
        get_filename_component(VESTREL_MINGW_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/mingw-deps" ABSOLUTE)
    endif()
endif()
set(VESTREL_QT_WINDOWS "${VESTREL_QT_WINDOWS}" CACHE PATH "Installed Qt for Windows")
set(VESTREL_MINGW_DEPS "${VESTREL_MINGW_DEPS}" CACHE PATH "Libraries built for mingw-w64")

list(APPEND CMAKE_FIND_ROOT_PATH "${VESTREL_QT_WINDOWS}" "${VESTREL_MINGW_DEPS}")
list(APPEND CMAKE_PREFIX_PATH "${VESTREL_QT_WINDOWS}" "${VESTREL_MINGW_DEPS}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)

set(QT_HOST_PATH /usr CACHE PATH "Qt host tools")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Qt host tools' CMake packages")

# pkg-config looks only at the mingw libraries, never at the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${VESTREL_MINGW_DEPS}/lib/pkgconfig:/usr/${VESTREL_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# try_compile projects read this file again; hand them the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESTREL_QT_WINDOWS VESTREL_MINGW_DEPS)
