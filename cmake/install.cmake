# Install rules of the library (included when KAVLO_INSTALL is on; the program's are in
# tools/kavlo/CMakeLists.txt). Every folder comes from GNUInstallDirs. Components, as the .deb
# packages split them:
#   Runtime      libkavlo.so.VERSION and its SONAME link libkavlo.so.SOVERSION
#   Development  the headers, the libkavlo.so link, kavlo.pc, the CMake package (and libkavlo.a)
#   Tool         the kavlo program, its man page and bash completion
include(CMakePackageConfigHelpers)

set(KAVLO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kavlo)
set(KAVLO_INSTALLED_TARGETS kavlo_module)
if(KAVLO_INSTALL_STATIC)
  list(APPEND KAVLO_INSTALLED_TARGETS kavlo_static)
endif()

install(TARGETS ${KAVLO_INSTALLED_TARGETS} EXPORT KavloTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kavlo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT Development FILES_MATCHING PATTERN "*.h")

# The CMake package: find_package(Kavlo) gives Kavlo::kavlo (and Kavlo::kavlo_static when it
# was installed). Every path in it is relative to where it is installed.
install(EXPORT KavloTargets NAMESPACE Kavlo:: FILE KavloTargets.cmake
        DESTINATION ${KAVLO_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KavloConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/package/KavloConfig.cmake
                              INSTALL_DESTINATION ${KAVLO_CMAKE_DIR})
# Releases with the same SOVERSION can replace each other, and so satisfy a request for an
# earlier one of the same major version.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/KavloConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/KavloConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/package/KavloConfigVersion.cmake
        DESTINATION ${KAVLO_CMAKE_DIR} COMPONENT Development)

# kavlo.pc, from the same variables. Its prefix is the one installed into, which is known only
# when installing (cmake --install --prefix, CPack): the folders are filled in now, the prefix
# then.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KAVLO_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(KAVLO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KAVLO_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KAVLO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(KAVLO_PC_LIBS_PRIVATE)
foreach(lib ${CMAKE_DL_LIBS})
  string(APPEND KAVLO_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
string(STRIP "${KAVLO_PC_LIBS_PRIVATE}" KAVLO_PC_LIBS_PRIVATE)
set(KAVLO_PC_PREFIX "@KAVLO_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kavlo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/package/kavlo.pc.in
               @ONLY)
install(CODE "set(KAVLO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/package/kavlo.pc.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/package/kavlo.pc\" @ONLY)"
        COMPONENT Development)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/kavlo.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
