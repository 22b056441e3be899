# Cross-build for 64-bit Windows with Debian's mingw-w64 (the -posix g++,
# whose std::thread and std::mutex work). The static libraries the build needs
# sit in KORVATH_WINDOWS_DEPS (scripts/build-windows.sh makes them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVATH_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVATH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVATH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVATH_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KORVATH_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${KORVATH_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

if(NOT KORVATH_WINDOWS_DEPS)
    set(KORVATH_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows/deps")
endif()
get_filename_component(KORVATH_WINDOWS_DEPS "${KORVATH_WINDOWS_DEPS}" ABSOLUTE)
set(KORVATH_WINDOWS_DEPS "${KORVATH_WINDOWS_DEPS}" CACHE PATH "Static Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVATH_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVATH_MINGW_TRIPLE} ${KORVATH_WINDOWS_DEPS})
set(CMAKE_PREFIX_PATH ${KORVATH_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${KORVATH_WINDOWS_DEPS})

# Executables carry their C and C++ runtimes and the thread library: nothing to ship beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 and later (long paths, SetFileInformationByHandle classes).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")

# ctest runs the test programs under wine (scripts/test-windows.sh gives it a prefix).
find_program(KORVATH_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KORVATH_WINE64)
    find_program(KORVATH_WINE64 NAMES wine64 wine)
endif()
if(KORVATH_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVATH_WINE64})
endif()
