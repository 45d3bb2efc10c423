# The folder a Windows user copies: `cmake --install <build>` lays it out in
# CMAKE_INSTALL_PREFIX (scripts/build-windows.sh: build/windows/Vestrel Desktop
# Notification). The client, its sound player and the bridge library, the Qt
# libraries and the plugins the client loads, the C++ runtime and qt.conf.
install(TARGETS vestrel-desktop-notification winhttp_proxy_bridge RUNTIME DESTINATION .)
if(TARGET vestrel-sound-player)
    install(TARGETS vestrel-sound-player RUNTIME DESTINATION .)
endif()

foreach(module Core Gui Widgets Network Sql)
    install(FILES "${VESTREL_QT_WINDOWS}/bin/Qt6${module}.dll" DESTINATION .)
endforeach()
# Platform, SQLite, TLS (Schannel), style, and the icon reader for the tray icon.
foreach(plugin platforms/qwindows sqldrivers/qsqlite tls/qschannelbackend
               styles/qwindowsvistastyle imageformats/qico)
    get_filename_component(folder ${plugin} DIRECTORY)
    install(FILES "${VESTREL_QT_WINDOWS}/plugins/${plugin}.dll" DESTINATION ${folder})
endforeach()

# The C++ runtime the client and Qt share, found through the compiler.
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        find_file(found_${runtime} ${runtime}
            PATHS /usr/lib/gcc/${VESTREL_MINGW_TRIPLE}/12-posix /usr/${VESTREL_MINGW_TRIPLE}/lib
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
        set(found "${found_${runtime}}")
    endif()
    if(NOT EXISTS "${found}")
        message(FATAL_ERROR "${runtime} not found beside the mingw-w64 compiler")
    endif()
    install(FILES "${found}" DESTINATION .)
endforeach()

file(WRITE ${CMAKE_BINARY_DIR}/qt.conf "[Paths]\nPrefix = .\nPlugins = .\n")
install(FILES ${CMAKE_BINARY_DIR}/qt.conf DESTINATION .)
