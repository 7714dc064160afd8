# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread model), linked
# statically so that no compiler runtime DLL is needed beside the programs.
set(IBAPITEST_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
