# The Windows build: the control module Kavlo.ocx and the test programs that run under Wine.
#
# The module is the core objects (their win32_* and src/platform/win32/ files included) linked
# against the system's COM, automation, registry and multimedia timer libraries, exporting exactly
# the four entry points of src/server/kavlo.def, with the resources of a generated script: the
# string table, version block, property page dialog, toolbox bitmap and the type library.

set(KAVLO_WIN32_LIBS ole32 oleaut32 uuid advapi32 winmm)
target_link_libraries(kavlo_objects PUBLIC ${KAVLO_WIN32_LIBS})
target_link_libraries(kavlo PUBLIC ${KAVLO_WIN32_LIBS})

# 32-bit entry points are __stdcall (DllGetClassObject@12); the .def names them undecorated.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KAVLO_STDCALL_LINK_OPTIONS -Wl,--enable-stdcall-fixup -Wl,--kill-at)
endif()

option(KAVLO_WIN32_TESTS "Build the test programs that run under Wine (tests/win32)" ON)

if(EXISTS ${PROJECT_SOURCE_DIR}/src/server/module.cpp)
  enable_language(RC)
  include(cmake/windows_resources.cmake)

  add_library(kavlo_ocx SHARED $<TARGET_OBJECTS:kavlo_objects> src/server/kavlo.def
              ${KAVLO_RESOURCE_SCRIPT})
  set_target_properties(kavlo_ocx PROPERTIES OUTPUT_NAME Kavlo PREFIX "" SUFFIX ".ocx"
                                             IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
  target_link_libraries(kavlo_ocx PRIVATE ${KAVLO_WIN32_LIBS})
  # Release modules carry no symbol tables (-s): the statically linked C++ runtime is most of them.
  target_link_options(kavlo_ocx PRIVATE ${KAVLO_STDCALL_LINK_OPTIONS} $<$<CONFIG:Release>:-s>)
  add_dependencies(kavlo_ocx kavlo_resources)
else()
  message(STATUS "src/server/module.cpp is not in the tree yet: Kavlo.ocx is not built")
endif()

if(KAVLO_WIN32_TESTS)
  file(GLOB KAVLO_WIN32_TEST_SOURCES CONFIGURE_DEPENDS tests/win32/*.cpp)
  if(KAVLO_WIN32_TEST_SOURCES)
    add_executable(kavlo_win32_tests ${KAVLO_WIN32_TEST_SOURCES})
    target_include_directories(kavlo_win32_tests PRIVATE tests/win32)
    target_link_libraries(kavlo_win32_tests PRIVATE kavlo kavlo_internal_headers)
  endif()
endif()

# The built module as a host loads it (from the program's own directory).
if(KAVLO_WIN32_TESTS AND TARGET kavlo_ocx)
  add_executable(kavlo_win32_module_test tests/win32/module/module_test.cpp tests/win32/test_main.cpp)
  target_include_directories(kavlo_win32_module_test PRIVATE tests/win32 include)
  target_link_libraries(kavlo_win32_module_test PRIVATE ole32 oleaut32 uuid gdi32 user32)
  add_dependencies(kavlo_win32_module_test kavlo_ocx)
endif()

# A host of the registered control (tests/win32/client): created by ProgID, driven through
# IDispatch; tools/wine-tests.sh runs it after regsvr32.
if(KAVLO_WIN32_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/win32/client/client.cpp)
  add_executable(kavlo_win32_client tests/win32/client/client.cpp)
  target_include_directories(kavlo_win32_client PRIVATE include)
  target_link_libraries(kavlo_win32_client PRIVATE ole32 oleaut32 uuid bcrypt)
endif()
