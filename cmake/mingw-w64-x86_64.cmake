# Cross-build for 64-bit Windows with MinGW-w64 (Debian's posix-thread flavour, which gives
# std::thread); the programs and tests run here under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64-compilers.cmake)

# Static: the .exe files then need no MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
