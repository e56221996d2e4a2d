# What `cmake --install` puts under the prefix: the two libraries with their public headers, the
# pkg-config files, the CMake package (morvex::morvex, morvex::app), the application layer's
# resources where its compiled-in path points, and the hosts.
include(CMakePackageConfigHelpers)

set_target_properties(morvex PROPERTIES EXPORT_NAME morvex)
set_target_properties(morvex_app PROPERTIES EXPORT_NAME app)
install(TARGETS morvex morvex_app EXPORT morvexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/morvex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The application layer's headers, under morvex/ as "app/...". Its log macros are its own.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/app DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morvex
        FILES_MATCHING PATTERN "*.h" PATTERN "log.h" EXCLUDE)

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/morvex)
install(EXPORT morvexTargets NAMESPACE morvex:: DESTINATION ${cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/morvexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/morvexConfig.cmake INSTALL_DESTINATION ${cmake_dir})
# 0.x releases change the interfaces: only the same minor version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morvexConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/morvexConfig.cmake ${PROJECT_BINARY_DIR}/morvexConfigVersion.cmake
        DESTINATION ${cmake_dir})

get_property(pkgs GLOBAL PROPERTY MORVEX_PKGS)
list(REMOVE_DUPLICATES pkgs)
list(JOIN pkgs ", " MORVEX_PC_PRIVATE)
# Found from where the file lies, so that a prefix chosen at install time works too.
file(RELATIVE_PATH MORVEX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
set(MORVEX_APP_PC_PRIVATE "libcurl, json-c, expat, sqlite3, libjpeg, egl, glesv1_cm, openal")
configure_file(${PROJECT_SOURCE_DIR}/cmake/morvex.pc.in ${PROJECT_BINARY_DIR}/morvex.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/morvex-app.pc.in ${PROJECT_BINARY_DIR}/morvex-app.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/morvex.pc ${PROJECT_BINARY_DIR}/morvex-app.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The pictures the application layer draws with, made by the project's own script with Debian's
# python3-cairo (the system's Python, as the tests run it).
set(resources ${PROJECT_BINARY_DIR}/share/morvex)
add_custom_command(OUTPUT ${resources}/mouse.png
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/make_app_resources.py ${resources}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/make_app_resources.py
  COMMENT "Drawing the application layer's resources")
add_custom_target(morvex_app_resources ALL DEPENDS ${resources}/mouse.png)
install(DIRECTORY ${resources}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/morvex)

# The hosts find the libraries in the prefix, and the application layer finds libmorvex beside it.
set(hosts vodplay liveplay swfshot vodapp)
set_target_properties(morvex_app PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(${hosts} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS ${hosts} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
