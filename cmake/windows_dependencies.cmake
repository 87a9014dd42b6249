# The header-only libraries for the Windows build come from Debian's Linux headers. The cross
# compiler sees them through a directory that holds only those trees, never /usr/include
# itself, so no Linux system header can be picked up by mistake.
set(QN708_LINUX_HEADERS "/usr/include" CACHE PATH "Where Debian's -dev headers are")
set(_headers "${CMAKE_BINARY_DIR}/linux-headers")
file(MAKE_DIRECTORY "${_headers}")
foreach(_tree boost spdlog fmt nlohmann CLI)
    if(NOT EXISTS "${QN708_LINUX_HEADERS}/${_tree}")
        message(FATAL_ERROR "${QN708_LINUX_HEADERS}/${_tree} is missing: run scripts/setup.sh")
    endif()
    file(CREATE_LINK "${QN708_LINUX_HEADERS}/${_tree}" "${_headers}/${_tree}" SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE "${_headers}")

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE "${_headers}")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

# Wide file names: log files in a working directory outside the ANSI code page open right.
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_FMT_EXTERNAL SPDLOG_WCHAR_FILENAMES)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${_headers}")

add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE "${_headers}")

# Test runs: ctest and gtest_discover_tests run the .exe files through Wine, quietly, in a
# Wine prefix of this build's own (made once, before the first test program runs).
set(QN708_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(QN708_WINE_ENV WINEPREFIX=${QN708_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env;${QN708_WINE_ENV};/usr/bin/wine)
add_custom_command(
    OUTPUT "${QN708_WINE_PREFIX}/system.reg"
    COMMAND /usr/bin/env ${QN708_WINE_ENV} /usr/bin/wine wineboot -i
    COMMAND /usr/bin/env ${QN708_WINE_ENV} /usr/bin/wineserver -w
    COMMENT "Making the Wine prefix for the tests")
add_custom_target(wine_prefix DEPENDS "${QN708_WINE_PREFIX}/system.reg")
