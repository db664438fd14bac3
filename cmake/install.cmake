# What an install holds: the binaries, the man pages, the units and their
# drop-ins, and the debug information apart where the build keeps it.
# Included by dist/CMakeLists.txt, whose folder its relative paths name.
set(CGP_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Folder of systemd system units, below the install prefix unless absolute")

# The man page names the project's version in its header and footer.
configure_file(cgpropagate.8.in cgpropagate.8 @ONLY)
configure_file(cgpropagate-keep.8.in cgpropagate-keep.8 @ONLY)
configure_file(changelog changelog COPYONLY)

# Debian wants the man page and the changelog compressed, reproducibly.
foreach(doc cgpropagate.8 cgpropagate-keep.8 changelog)
  add_custom_command(OUTPUT ${doc}.gz
    COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/${doc} > ${doc}.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${doc})
endforeach()
add_custom_target(dist_docs ALL DEPENDS cgpropagate.8.gz cgpropagate-keep.8.gz changelog.gz)

install(TARGETS cgpropagate cgpropagate-keep RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
# A build type with debug information installs the binary stripped and its
# debug information apart, as dh_strip does: the component "debug" (the
# .deb's cgpropagate-dbgsym package) holds it under lib/debug/.build-id.
if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  set(keepsDebug ON)
endif()
if(keepsDebug)
  foreach(binary cgpropagate cgpropagate-keep)
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/${binary}")
    install(CODE "execute_process(COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/split-debug \"${installed}\" \"${installed}\"
                    \"${CMAKE_CURRENT_BINARY_DIR}/debug-link-${binary}\" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)")
    install(CODE "execute_process(COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/split-debug \"$<TARGET_FILE:${binary}>\"
                    \"${CMAKE_CURRENT_BINARY_DIR}/debug-copy-${binary}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)" COMPONENT debug)
  endforeach()
  # Its copyright and changelog are the tool's.
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc\")
                file(CREATE_LINK cgpropagate
                     \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/cgpropagate-dbgsym\" SYMBOLIC)"
          COMPONENT debug)
endif()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/cgpropagate.8.gz ${CMAKE_CURRENT_BINARY_DIR}/cgpropagate-keep.8.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
# The unit names the binary where this install puts it, and cpack installs
# below its own prefix, not the build's: so the unit is made at install time.
if(IS_ABSOLUTE "${CMAKE_INSTALL_SBINDIR}")
  set(sbindir "${CMAKE_INSTALL_SBINDIR}")
else()
  set(sbindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}")
endif()
# Both units share one sandbox.
install(CODE "
  set(CGP_SBINDIR \"${sbindir}\")
  file(READ \"${CMAKE_CURRENT_SOURCE_DIR}/sandbox.conf\" CGP_SANDBOX)
  foreach(unit cgpropagate.service cgpropagate-keep.service)
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/\${unit}.in\" \"${CMAKE_CURRENT_BINARY_DIR}/unit/\${unit}\" @ONLY)
  endforeach()")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/unit/cgpropagate.service ${CMAKE_CURRENT_BINARY_DIR}/unit/cgpropagate-keep.service
        DESTINATION ${CGP_SYSTEMD_UNIT_DIR})
# What keeps the line on a live node: the keeper, which kubepods.slice
# wants, and settings that make systemd keep the controllers it manages.
# Drop-ins under names of the project's own, which no other package's hide.
foreach(slice kubepods.slice kubepods-.slice)
  install(FILES kubepods-slice.conf DESTINATION ${CGP_SYSTEMD_UNIT_DIR}/${slice}.d RENAME cgpropagate.conf)
endforeach()
install(FILES kubepods-keep.conf DESTINATION ${CGP_SYSTEMD_UNIT_DIR}/kubepods.slice.d RENAME cgpropagate-keep.conf)
foreach(prefix cri-containerd- crio- docker-)
  install(FILES runtime-scope.conf DESTINATION ${CGP_SYSTEMD_UNIT_DIR}/${prefix}.scope.d RENAME cgpropagate.conf)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

