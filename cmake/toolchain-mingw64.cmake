# Cross-builds the Qt-free host for 64-bit Windows with Debian's MinGW-w64 (POSIX threads, which
# std::thread and std::mutex need) and runs what it built under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kuvo_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kuvo_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kuvo_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${kuvo_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${kuvo_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without -static, Wine cannot find the MinGW runtime DLLs and the program exits with 53.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Every test binary and test discovery runs through Wine, in a prefix of this build tree.
get_filename_component(kuvo_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${kuvo_wine_run};${CMAKE_BINARY_DIR}/wineprefix")
