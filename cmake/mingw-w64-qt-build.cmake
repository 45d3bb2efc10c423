# Toolchain for building qtbase itself for 64-bit Windows (used by
# scripts/build-qt-windows.sh): the mingw-w64 cross toolchain, with the static
# SQLite built for it added to the search roots. The SQLite prefix comes from
# the environment variable VESTREL_SQLITE_WINDOWS, which try_compile projects
# inherit along with the rest of the environment.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

if(DEFINED ENV{VESTREL_SQLITE_WINDOWS} AND NOT "$ENV{VESTREL_SQLITE_WINDOWS}" STREQUAL "")
    list(APPEND CMAKE_FIND_ROOT_PATH "$ENV{VESTREL_SQLITE_WINDOWS}")
    list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
endif()
