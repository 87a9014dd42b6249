# Qt for Windows, as scripts/build_qt_windows.sh builds it (static, MinGW-w64) into its cache.
# QN708_QT_WINDOWS_PREFIX names the installation; left empty, the cache entry the script's
# current flags give is used when it has been built. Without one, the station is not built for
# Windows and everything else is.
set(QN708_QT_WINDOWS_PREFIX "" CACHE PATH "Qt for Windows (MinGW-w64, static) to build the station with")
if(NOT QN708_QT_WINDOWS_PREFIX)
    execute_process(
        COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build_qt_windows.sh" --prefix
        OUTPUT_VARIABLE _qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _qt_prefix_result)
    if(_qt_prefix_result EQUAL 0 AND EXISTS "${_qt_prefix}/.complete")
        set(_qt_windows "${_qt_prefix}")
    endif()
else()
    set(_qt_windows "${QN708_QT_WINDOWS_PREFIX}")
endif()

# Told to the Linux build's tests through this build's cache: they run the station under Wine
# only where it was built.
set(QN708_WINDOWS_STATION OFF CACHE INTERNAL "The station is built for Windows")
if(NOT _qt_windows)
    message(STATUS "No Qt for Windows built (scripts/build_qt_windows.sh): the station is left out")
    return()
endif()

# Qt's package files sit under its prefix, found through the cross build's root path; its
# tools (moc, uic, rcc) are Debian's host Qt of the same version.
list(APPEND CMAKE_FIND_ROOT_PATH "${_qt_windows}")
set(QT_HOST_PATH /usr CACHE PATH "Host Qt for the Windows build's tools")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt's CMake files")
set(Qt6_DIR "${_qt_windows}/lib/cmake/Qt6" CACHE PATH "" FORCE)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
message(STATUS "Qt for Windows: ${_qt_windows}")
set(QN708_WINDOWS_STATION ON CACHE INTERNAL "The station is built for Windows")
