# Cross build for 64-bit Windows with mingw-w64 (the -posix thread model, which has std::mutex
# and std::thread). The C++ runtime and winpthread are linked statically, so the module needs no
# toolchain DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KAVLO_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
