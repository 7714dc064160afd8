# The part of the mingw-w64 toolchain files shared by both targets; IBAPITEST_MINGW_TRIPLET
# names the target. The posix thread-model compilers are used because the win32 ones lack
# std::mutex, which GoogleTest needs. (GoogleTest also builds a little C.)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${IBAPITEST_MINGW_TRIPLET})

set(CMAKE_C_COMPILER ${IBAPITEST_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${IBAPITEST_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${IBAPITEST_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${IBAPITEST_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every source reads the Windows headers lean and without their min and max macros.
set(CMAKE_C_FLAGS_INIT "-DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-DWIN32_LEAN_AND_MEAN -DNOMINMAX")

# The compiler's runtime (libgcc, libstdc++, winpthread) goes into every program and DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
