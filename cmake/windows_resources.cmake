# The module's resources: a script generated from the module's own data by a program built for
# the build machine (tools/resource_script), the toolbox bitmap it writes, and the type library
# compiled from src/server/kavlo.odl with widl. Sets KAVLO_RESOURCE_SCRIPT and the target
# kavlo_resources.

find_program(KAVLO_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
find_program(KAVLO_WIDL NAMES widl REQUIRED)
# widl needs the standard IDL files (oaidl.idl) and stdole2.tlb for importlib.
find_path(KAVLO_WIDL_IDL_DIR oaidl.idl
          PATHS /usr/include/wine/wine/windows /usr/include/wine/windows NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(KAVLO_WIDL_TLB_DIR stdole2.tlb
          PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows
                /usr/lib/wine/x86_64-windows /usr/lib/wine/i386-windows NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KAVLO_WIDL_IDL_DIR OR NOT KAVLO_WIDL_TLB_DIR)
  message(FATAL_ERROR "widl's oaidl.idl or stdole2.tlb not found: install libwine-dev")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KAVLO_WIDL_ARCH --win32)
else()
  set(KAVLO_WIDL_ARCH --win64)
endif()

set(KAVLO_RES_DIR ${PROJECT_BINARY_DIR}/resources)
set(KAVLO_RESOURCE_GENERATOR ${KAVLO_RES_DIR}/kavlo_resource_script)
set(KAVLO_RESOURCE_SCRIPT ${KAVLO_RES_DIR}/kavlo.rc)
set(KAVLO_TOOLBOX_BITMAP ${KAVLO_RES_DIR}/toolbox.bmp)
set(KAVLO_TYPE_LIBRARY ${KAVLO_RES_DIR}/kavlo.tlb)
set(KAVLO_RESOURCE_DATA src/component/string_table.cpp src/server/resources.cpp)

add_custom_command(
  OUTPUT ${KAVLO_RESOURCE_GENERATOR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KAVLO_RES_DIR}
  COMMAND ${KAVLO_HOST_CXX} -std=c++20 -O1 -Wall -Wextra $<$<BOOL:${KAVLO_WERROR}>:-Werror> -I include -I src
          tools/resource_script/main.cpp ${KAVLO_RESOURCE_DATA} -o ${KAVLO_RESOURCE_GENERATOR}
  DEPENDS tools/resource_script/main.cpp ${KAVLO_RESOURCE_DATA} src/component/string_table.h
          src/server/resources.h
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Building the resource script generator for the build machine")

add_custom_command(
  OUTPUT ${KAVLO_RESOURCE_SCRIPT} ${KAVLO_TOOLBOX_BITMAP}
  COMMAND ${KAVLO_RESOURCE_GENERATOR} ${KAVLO_RESOURCE_SCRIPT} ${KAVLO_TOOLBOX_BITMAP}
          ${KAVLO_TYPE_LIBRARY}
  DEPENDS ${KAVLO_RESOURCE_GENERATOR}
  COMMENT "Generating the module's resource script and toolbox bitmap")

add_custom_command(
  OUTPUT ${KAVLO_TYPE_LIBRARY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KAVLO_RES_DIR}
  COMMAND ${KAVLO_WIDL} ${KAVLO_WIDL_ARCH} -t -I ${KAVLO_WIDL_IDL_DIR} -L ${KAVLO_WIDL_TLB_DIR}
          -o ${KAVLO_TYPE_LIBRARY} ${PROJECT_SOURCE_DIR}/src/server/kavlo.odl
  DEPENDS src/server/kavlo.odl
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Compiling the type library")

add_custom_target(kavlo_resources DEPENDS ${KAVLO_RESOURCE_SCRIPT} ${KAVLO_TOOLBOX_BITMAP}
                                          ${KAVLO_TYPE_LIBRARY})
set_source_files_properties(${KAVLO_RESOURCE_SCRIPT} PROPERTIES GENERATED TRUE
  OBJECT_DEPENDS "${KAVLO_TOOLBOX_BITMAP};${KAVLO_TYPE_LIBRARY}")
