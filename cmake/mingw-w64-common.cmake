# Shared part of the mingw-w64 toolchain files; KAVLO_MINGW_PREFIX names the target triplet.
set(CMAKE_C_COMPILER ${KAVLO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVLO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVLO_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KAVLO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No toolchain DLL at run time: -static makes libgcc, libstdc++ and winpthread static parts of
# every module and program (a DLL stays a DLL; only the libraries behind it are chosen static).
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
