# libmosquitto for Windows, as scripts/build_mosquitto_windows.sh builds it (static, MinGW-w64,
# client library only, TLS against cmake/windows_openssl.cmake's OpenSSL) into its cache. QN708_MOSQUITTO_WINDOWS_PREFIX names the installation;
# left empty, the cache entry the script's current flags give is used when it has been built.
# Without one, the line's publisher is not built for Windows and everything else is.
set(QN708_MOSQUITTO_WINDOWS_PREFIX "" CACHE PATH "libmosquitto for Windows (MinGW-w64, static)")
if(NOT QN708_MOSQUITTO_WINDOWS_PREFIX)
    execute_process(
        COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build_mosquitto_windows.sh" --prefix
        OUTPUT_VARIABLE _mosquitto_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _mosquitto_prefix_result)
    if(_mosquitto_prefix_result EQUAL 0 AND EXISTS "${_mosquitto_prefix}/.complete")
        set(_mosquitto_windows "${_mosquitto_prefix}")
    endif()
else()
    set(_mosquitto_windows "${QN708_MOSQUITTO_WINDOWS_PREFIX}")
endif()

if(NOT _mosquitto_windows)
    message(STATUS "No libmosquitto for Windows built (scripts/build_mosquitto_windows.sh): the line's publisher is left out")
    return()
endif()
if(NOT TARGET OpenSSL::SSL)
    message(STATUS "libmosquitto for Windows needs its OpenSSL (scripts/build_openssl_windows.sh): the line's publisher is left out")
    return()
endif()
add_library(Mosquitto::mosquitto STATIC IMPORTED)
set_target_properties(Mosquitto::mosquitto PROPERTIES
    IMPORTED_LOCATION "${_mosquitto_windows}/lib/libmosquitto.a")
target_include_directories(Mosquitto::mosquitto SYSTEM INTERFACE "${_mosquitto_windows}/include")
target_compile_definitions(Mosquitto::mosquitto INTERFACE LIBMOSQUITTO_STATIC)
target_link_libraries(Mosquitto::mosquitto INTERFACE OpenSSL::SSL ws2_32)
message(STATUS "libmosquitto for Windows: ${_mosquitto_windows}")
