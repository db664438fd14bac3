# The RPM and the system extension image of each architecture the image
# has a static binary for (oci-image.cmake).
# Included by dist/CMakeLists.txt, whose folder its relative paths name.
if(staticTool)
  # The RPM and the system extension image of each architecture, from the
  # install staged with prefix /usr and that architecture's static binary.
  set(stage ${CMAKE_BINARY_DIR}/stage)
  set(packages ${CMAKE_BINARY_DIR})
  file(GLOB stageInputs ${CMAKE_CURRENT_SOURCE_DIR}/*.in ${CMAKE_CURRENT_SOURCE_DIR}/*.conf)
  add_custom_command(OUTPUT ${stage}.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND sh -c "DESTDIR=\"$1\" \"$2\" --install \"$3\" --prefix /usr --component Unspecified >/dev/null" sh ${stage}
            ${CMAKE_COMMAND}
            ${CMAKE_BINARY_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${stage}.stamp
    DEPENDS cgpropagate cgpropagate-keep dist_docs ${stageInputs} ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/copyright
    VERBATIM)
  set(rpmTargets)
  set(sysextTargets)
  foreach(arch IN ITEMS amd64 arm64)
    if(NOT staticBinary_${arch})
      continue()
    endif()
    set(commonDepends ${stage}.stamp ${staticTarget_${arch}} ${staticBinary_${arch}} ${staticKeeper_${arch}} ${gitHead} ${CMAKE_CURRENT_SOURCE_DIR}/source-commit
        ${CMAKE_CURRENT_SOURCE_DIR}/source-revision)
    if(arch STREQUAL amd64)
      set(rpmFile ${packages}/cgpropagate-${PROJECT_VERSION}-1.x86_64.rpm)
      set(rawFile ${packages}/cgpropagate-${PROJECT_VERSION}-x86-64.raw)
    else()
      set(rpmFile ${packages}/cgpropagate-${PROJECT_VERSION}-1.aarch64.rpm)
      set(rawFile ${packages}/cgpropagate-${PROJECT_VERSION}-arm64.raw)
    endif()
    # Each with its bill of materials beside it, from its binaries' links.
    set(sbom ${CMAKE_CURRENT_SOURCE_DIR}/sbom)
    set(programs ${staticBinary_${arch}} ${staticKeeper_${arch}})
    add_custom_command(OUTPUT ${rpmFile} ${rpmFile}.cdx.json
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/rpm-package ${packages} ${stage} ${programs} ${arch} ${PROJECT_VERSION}
      COMMAND ${sbom} ${rpmFile} ${PROJECT_VERSION} "${CGP_SOURCE_URL}" ${programs}
      DEPENDS ${commonDepends} ${sbom} ${CMAKE_CURRENT_SOURCE_DIR}/rpm-package ${CMAKE_CURRENT_SOURCE_DIR}/cgpropagate.rpmbuild
              ${CMAKE_CURRENT_SOURCE_DIR}/description
              ${PROJECT_SOURCE_DIR}/LICENSE VERBATIM)
    add_custom_command(OUTPUT ${rawFile} ${rawFile}.cdx.json
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/sysext-image ${packages} ${stage} ${programs} ${arch} ${PROJECT_VERSION}
      COMMAND ${sbom} ${rawFile} ${PROJECT_VERSION} "${CGP_SOURCE_URL}" ${programs}
      DEPENDS ${commonDepends} ${sbom} ${CMAKE_CURRENT_SOURCE_DIR}/sysext-image ${CMAKE_CURRENT_SOURCE_DIR}/upholds.conf
              ${CMAKE_CURRENT_SOURCE_DIR}/cgpropagate-merged.service VERBATIM)
    add_custom_target(rpm-${arch} DEPENDS ${rpmFile})
    add_custom_target(sysext-${arch} DEPENDS ${rawFile})
    set(rpmFile_${arch} ${rpmFile})
    set(rawFile_${arch} ${rawFile})
    list(APPEND rpmTargets rpm-${arch})
    list(APPEND sysextTargets sysext-${arch})
  endforeach()
  add_custom_target(rpm DEPENDS ${rpmTargets})
  add_custom_target(sysext DEPENDS ${sysextTargets})
endif()
