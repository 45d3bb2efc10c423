# Windows cross build of the whole client against Qt for Windows (the
# win64-qt preset). Included from the top-level CMakeLists.txt, which returns
# right after. Qt and the other libraries come from the prefixes the
# toolchain file names (scripts/build-qt-windows.sh, scripts/build-mingw-deps.sh).
enable_language(C)
enable_language(RC)

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# Qt's DLLs use the shared C++ runtime; the client and its libraries do too, so
# that one runtime (and one heap) serves both. The runtime DLLs go beside the
# executable.

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Sql)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(nlohmann_json 3 REQUIRED)
find_package(pugixml REQUIRED)
find_package(Threads REQUIRED)

set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

add_subdirectory(system_proxy_resolver_platform_interface)
add_subdirectory(winhttp_proxy_bridge)
add_subdirectory(host/win32)
add_subdirectory(platform/win32)
add_subdirectory(platform/win32/sound_player)
add_subdirectory(packaging/windows)
add_subdirectory(platform)
add_subdirectory(app)
add_subdirectory(host)
# Baseline for the client's footprint under Wine (bench/wine/client_footprint.sh):
# the bare Qt tray program, built by the same toolchain against the same Qt. A
# WIN32 program with a plain main(), so it takes Qt's entry point (which the
# client does not). Not part of the folder a user copies.
if(VESTREL_BUILD_BENCH)
    add_executable(bare_qt_tray WIN32 bench/bare_qt_tray.cpp)
    target_link_libraries(bare_qt_tray PRIVATE Qt6::Widgets)
    target_compile_options(bare_qt_tray PRIVATE ${VESTREL_WARNINGS})
endif()
# The update check as the client makes it, run under Wine by
# scripts/run-wine-client-tests.sh. Not part of the folder a user copies.
if(VESTREL_BUILD_TESTS)
    add_executable(package_check_probe tests/wine_client/package_check_probe.cpp)
    target_link_libraries(package_check_probe PRIVATE vestrel_app)
    target_compile_options(package_check_probe PRIVATE ${VESTREL_WARNINGS})
    add_executable(msi_install_probe tests/wine_client/msi_install_probe.cpp)
    target_link_libraries(msi_install_probe PRIVATE msi)
    target_link_options(msi_install_probe PRIVATE -municode -static)
    target_compile_options(msi_install_probe PRIVATE ${VESTREL_WARNINGS})
endif()
include(cmake/windows_layout.cmake)
