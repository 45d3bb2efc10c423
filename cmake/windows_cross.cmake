# Windows cross build: the Qt-free Win32 code and its tests, run under Wine.
# Included from the top-level CMakeLists.txt, which returns right after.
enable_language(C)
enable_language(RC)

# Everything is linked statically (libgcc, libstdc++, winpthread), so the
# programs and the bridge library run under Wine without the mingw runtime
# libraries beside them.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

find_program(VESTREL_WINE NAMES wine wine64 wine-stable)
if(VESTREL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VESTREL_WINE})
else()
    message(WARNING "wine not found: the Windows tests are built but cannot run here")
endif()
find_program(VESTREL_MINGW_OBJDUMP NAMES ${VESTREL_MINGW_TRIPLE}-objdump x86_64-w64-mingw32-objdump)

add_subdirectory(system_proxy_resolver_platform_interface)
add_subdirectory(winhttp_proxy_bridge)
add_subdirectory(host/win32)
add_subdirectory(platform/win32)
add_subdirectory(platform/win32/sound_player)
add_subdirectory(packaging/windows)

if(VESTREL_BUILD_TESTS)
    enable_testing()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    add_subdirectory(tests/wine)
endif()
if(VESTREL_BUILD_BENCH)
    add_subdirectory(bench/wine)
endif()
