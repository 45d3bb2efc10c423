# QCoro for x86_64-w64-mingw32, as scripts/build-mingw-deps.sh installs it:
# Debian's headers and the static awaiters of qcoro_awaiters.cpp.
get_filename_component(_qcoro_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
find_package(Qt6 REQUIRED COMPONENTS Core Network)
if(NOT TARGET QCoro6::Core)
    add_library(QCoro6::Core STATIC IMPORTED)
    set_target_properties(QCoro6::Core PROPERTIES
        IMPORTED_LOCATION "${_qcoro_prefix}/lib/libQCoro6Core.a"
        INTERFACE_INCLUDE_DIRECTORIES
            "${_qcoro_prefix}/include/qcoro6;${_qcoro_prefix}/include/qcoro6/qcoro;${_qcoro_prefix}/include/qcoro6/QCoro"
        INTERFACE_COMPILE_DEFINITIONS "QCOROCORE_STATIC_DEFINE"
        INTERFACE_COMPILE_FEATURES cxx_std_20
        INTERFACE_LINK_LIBRARIES Qt6::Core)
    add_library(QCoro6::Network STATIC IMPORTED)
    set_target_properties(QCoro6::Network PROPERTIES
        IMPORTED_LOCATION "${_qcoro_prefix}/lib/libQCoro6Network.a"
        INTERFACE_COMPILE_DEFINITIONS "QCORONETWORK_STATIC_DEFINE"
        INTERFACE_LINK_LIBRARIES "QCoro6::Core;Qt6::Network")
endif()
set(QCoro6_Core_FOUND TRUE)
set(QCoro6_Network_FOUND TRUE)
set(QCoro6_FOUND TRUE)
unset(_qcoro_prefix)
