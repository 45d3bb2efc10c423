# The two libraries under the client that read outside input, shared by the
# client (app/CMakeLists.txt), the fuzz build (fuzz/CMakeLists.txt) and the
# benchmarks. Neither needs Qt Widgets.
#
# vestrel_base: the value types of models/ with their JSON readers, and the
# utilities every layer stands on: the instant, bounded JSON, the log, and the
# readers of the launch arguments and of server.txt. Qt Core only.
#
# vestrel_feeds: feeds/, the readers of what a feed sends: the feed document,
# its dates and zone abbreviations, the conversion of a feed item into an
# alert item, the safe subset of an alert's HTML and the document that shows
# it without loading anything. Qt Gui for the rich-text document.
set(vestrel_app_dir ${CMAKE_CURRENT_LIST_DIR})

file(GLOB VESTREL_BASE_SOURCES CONFIGURE_DEPENDS
    ${vestrel_app_dir}/models/*.cpp ${vestrel_app_dir}/models/*.h)
list(APPEND VESTREL_BASE_SOURCES
    ${vestrel_app_dir}/utils/arg_parser.cpp
    ${vestrel_app_dir}/utils/arg_parser.h
    ${vestrel_app_dir}/utils/bounded_json.cpp
    ${vestrel_app_dir}/utils/bounded_json.h
    ${vestrel_app_dir}/utils/connectivity_format.cpp
    ${vestrel_app_dir}/utils/connectivity_format.h
    ${vestrel_app_dir}/utils/instant.cpp
    ${vestrel_app_dir}/utils/instant.h
    ${vestrel_app_dir}/utils/logging/log.cpp
    ${vestrel_app_dir}/utils/logging/log.h
    ${vestrel_app_dir}/utils/logging/logging_facility.cpp
    ${vestrel_app_dir}/utils/logging/logging_facility.h
    ${vestrel_app_dir}/utils/ordered_map.h
    ${vestrel_app_dir}/utils/stack_trace.h)
add_library(vestrel_base STATIC ${VESTREL_BASE_SOURCES})
target_include_directories(vestrel_base PUBLIC ${vestrel_app_dir})
target_link_libraries(vestrel_base PUBLIC
    Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json Threads::Threads
    $<$<BOOL:${VESTREL_DEVELOPMENT}>:spdlog::spdlog>)
# The logging facility's layout depends on it: the same for every user.
target_compile_definitions(vestrel_base PUBLIC $<$<BOOL:${VESTREL_DEVELOPMENT}>:VESTREL_DEVELOPMENT>)
target_compile_options(vestrel_base PRIVATE ${VESTREL_WARNINGS})

file(GLOB VESTREL_FEEDS_SOURCES CONFIGURE_DEPENDS
    ${vestrel_app_dir}/feeds/*.cpp ${vestrel_app_dir}/feeds/*.h)
add_library(vestrel_feeds STATIC ${VESTREL_FEEDS_SOURCES})
target_link_libraries(vestrel_feeds PUBLIC vestrel_base Qt6::Core Qt6::Gui)
target_link_libraries(vestrel_feeds PRIVATE pugixml::pugixml)
target_compile_options(vestrel_feeds PRIVATE ${VESTREL_WARNINGS})
# The HTML5 parser that reduces alert descriptions to what the pop-up renders.
if(TARGET gumbo::gumbo)
    target_link_libraries(vestrel_feeds PRIVATE gumbo::gumbo)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
    target_link_libraries(vestrel_feeds PRIVATE PkgConfig::GUMBO)
endif()
