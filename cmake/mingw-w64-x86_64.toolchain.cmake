# Cross-builds the Windows front end on Debian with mingw-w64 (the POSIX-threads flavour,
# whose libstdc++ has std::thread and friends without extra headers).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAVIREL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVIREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVIREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVIREL_MINGW_TRIPLET}-windres)

# Look for libraries and headers in the cross sysroot only; programs run on this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KAVIREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
