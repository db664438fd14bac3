# The Debian package, with CPack, and its debug package where the build
# keeps debug information (install.cmake).
# Included by dist/CMakeLists.txt, whose folder its relative paths name.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cgpropagate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CGP_MAINTAINER "cgpropagate developers <cgpropagate@example.org>" CACHE STRING
    "The Debian package's Maintainer, a name and a mail address")
set(CPACK_PACKAGE_CONTACT "${CGP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "enable every cgroup controller below kubepods.slice")
# The long description every package format shares (rpmbuild reads it too).
file(READ description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS description)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps knows only this machine's architecture: the cross build
  # depends on the C library it was linked against, as shlibdeps would say.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CGP_IMAGE_ARCH})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  execute_process(COMMAND dpkg-query -W -f "\${Version}" libc6-${CGP_IMAGE_ARCH}-cross
                  OUTPUT_VARIABLE crossLibc ERROR_QUIET)
  string(REGEX REPLACE "-.*" "" crossLibc "${crossLibc}")
  if(crossLibc AND NOT CGP_STATIC)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${crossLibc})")
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The keeper's start where kubepods.slice runs already, and its stop on removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/deb/postinst ${CMAKE_CURRENT_SOURCE_DIR}/deb/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(keepsDebug)
  # Two packages, as a Debian build makes them: the tool, stripped by its
  # install, and cgpropagate-dbgsym with its debug information.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified debug)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME cgpropagate)
  set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME cgpropagate-dbgsym)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "cgpropagate (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_COMPONENT_DEBUG_DESCRIPTION "The debug symbols of cgpropagate and cgpropagate-keep, under their build IDs.")
else()
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_CGP_SOURCE_COMMIT ${CMAKE_CURRENT_SOURCE_DIR}/source-commit)
# Each package's bill of materials beside it (sbom-deb.cmake), from the
# links of the programs it holds.
set(CPACK_CGP_SBOM ${CMAKE_CURRENT_SOURCE_DIR}/sbom)
set(CPACK_CGP_VERSION ${PROJECT_VERSION})
set(CPACK_CGP_SOURCE_URL "${CGP_SOURCE_URL}")
set(CPACK_CGP_PROGRAMS ${CMAKE_BINARY_DIR}/cgpropagate ${CMAKE_BINARY_DIR}/cgpropagate-keep)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/sbom-deb.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cpack-times.cmake)
include(CPack)

