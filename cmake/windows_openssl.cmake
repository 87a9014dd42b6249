# OpenSSL for Windows, as scripts/build_openssl_windows.sh builds it (static libssl and
# libcrypto, MinGW-w64) into its cache, for libmosquitto's TLS. QN708_OPENSSL_WINDOWS_PREFIX
# names the installation; left empty, the cache entry the script's current options give is
# used when it has been built. The targets are named as CMake's FindOpenSSL names them on Linux.
set(QN708_OPENSSL_WINDOWS_PREFIX "" CACHE PATH "OpenSSL for Windows (MinGW-w64, static)")
if(NOT QN708_OPENSSL_WINDOWS_PREFIX)
    execute_process(
        COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build_openssl_windows.sh" --prefix
        OUTPUT_VARIABLE _openssl_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _openssl_prefix_result)
    if(_openssl_prefix_result EQUAL 0 AND EXISTS "${_openssl_prefix}/.complete")
        set(_openssl_windows "${_openssl_prefix}")
    endif()
else()
    set(_openssl_windows "${QN708_OPENSSL_WINDOWS_PREFIX}")
endif()

if(NOT _openssl_windows)
    message(STATUS "No OpenSSL for Windows built (scripts/build_openssl_windows.sh)")
    return()
endif()
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION "${_openssl_windows}/lib/libcrypto.a")
target_include_directories(OpenSSL::Crypto SYSTEM INTERFACE "${_openssl_windows}/include")
# The system's certificate store, sockets, random numbers, and the user and registry calls
# libcrypto makes.
target_link_libraries(OpenSSL::Crypto INTERFACE crypt32 ws2_32 bcrypt user32 advapi32)
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION "${_openssl_windows}/lib/libssl.a")
target_link_libraries(OpenSSL::SSL INTERFACE OpenSSL::Crypto)
# Told to scripts/package_windows.sh through this build's cache: the licence notice it ships.
set(QN708_OPENSSL_WINDOWS_USED "${_openssl_windows}" CACHE INTERNAL "OpenSSL the Windows build links")
message(STATUS "OpenSSL for Windows: ${_openssl_windows}")
