# cpack runs this once the packages are made (CPACK_POST_BUILD_SCRIPTS),
# while they are still in its own folder: the bill of materials of each, put
# where the package goes; a debug package holds no code that runs, and gets
# none.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "-dbgsym_")
    continue()
  endif()
  execute_process(COMMAND "${CPACK_CGP_SBOM}" "${package}" "${CPACK_CGP_VERSION}" "${CPACK_CGP_SOURCE_URL}"
                          ${CPACK_CGP_PROGRAMS}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "no bill of materials for ${package}")
  endif()
  get_filename_component(name "${package}" NAME)
  file(RENAME "${package}.cdx.json" "${CPACK_PACKAGE_DIRECTORY}/${name}.cdx.json")
endforeach()
