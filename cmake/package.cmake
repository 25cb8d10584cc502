# Debian packages with CPack (cpack -G DEB in the build folder, or make deb), split as Debian
# splits a shared library and its program:
#   libkavlo1     the shared library (Runtime): what programs built against it need to run
#   libkavlo-dev  headers, libkavlo.so, kavlo.pc and the CMake package (Development)
#   kavlo         the command-line program with its man page and completion (Tool); it carries
#                 the library's code inside itself and needs no libkavlo1
# Run-time dependencies come from dpkg-shlibdeps (package dpkg-dev). Configure with
# -DCMAKE_INSTALL_PREFIX=/usr so that GNUInstallDirs chooses Debian's multiarch library folder.
set(KAVLO_PACKAGE_MAINTAINER "kavlo developers <kavlo@localhost>"
    CACHE STRING "The Maintainer field of the .deb packages")

set(CPACK_PACKAGE_NAME kavlo)
set(CPACK_PACKAGE_VENDOR "kavlo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL Runtime Development)
if(KAVLO_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL Tool)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KAVLO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# Each package's description: its own synopsis line, then the text they share. (No common
# summary: CPack would put it first in all three.)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(KAVLO_PACKAGE_ABOUT
    "kavlo drives a still camera over an RS-232 serial line: its identity and state,\nthe files on it, downloads and uploads, its settings and capture.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkavlo${KAVLO_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, so that packages built against libkavlo get their dependency on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "camera component library for still cameras on a serial line\n${KAVLO_PACKAGE_ABOUT}\n\nThis package holds the shared library libkavlo.so.${KAVLO_SOVERSION}.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkavlo-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "camera component library for still cameras (development files)\n${KAVLO_PACKAGE_ABOUT}\n\nThis package holds the C++ headers, the pkg-config file kavlo.pc and the\nCMake package (find_package(Kavlo) and the target Kavlo::kavlo).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kavlo)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "command-line program for still cameras on a serial line\n${KAVLO_PACKAGE_ABOUT}\n\nThis package holds the kavlo program, its manual page and its bash\ncompletion.")

include(CPack)
