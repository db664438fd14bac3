# The OCI image of the static binaries, one manifest per platform (arm64 from
# Debian's cross compiler beside amd64), and its DaemonSet (daemonset.cmake).
# Included by dist/CMakeLists.txt, whose folder its relative paths name.
# The OCI image: the static binaries alone (cmake --build BUILD --target
# oci-image, with CGP_IMAGE).
if(CGP_IMAGE AND CGP_STATIC)
  set(staticTool cgpropagate)
elseif(TARGET cgpropagate_static)
  set(staticTool cgpropagate_static)
endif()
set(CGP_SOURCE_URL "" CACHE STRING
    "Where the source is: the image's org.opencontainers.image.source and the bills of materials' vcs; empty: none said")
set(CGP_SOURCE_REVISION "" CACHE STRING
    "The commit the image names (org.opencontainers.image.revision); empty: the source's own")
set(CGP_SOURCE_DATE_EPOCH "" CACHE STRING
    "Every time in the image, in seconds since 1970; empty: SOURCE_DATE_EPOCH, else the commit's")
if(staticTool)
  set(ociArchive ${CMAKE_BINARY_DIR}/cgpropagate-${PROJECT_VERSION}-oci.tar)
  set(ociBinaries)
  set(ociPrograms)
  set(ociDepends)
  set(ociMissing)
  find_program(CGP_CROSS_AARCH64 aarch64-linux-gnu-g++)
  foreach(arch IN LISTS CGP_IMAGE_PLATFORMS)
    if(arch STREQUAL CGP_IMAGE_ARCH)
      list(APPEND ociBinaries $<TARGET_FILE:${staticTool}>:$<TARGET_FILE:cgpropagate-keep>:${arch})
      list(APPEND ociPrograms $<TARGET_FILE:${staticTool}> $<TARGET_FILE:cgpropagate-keep>)
      list(APPEND ociDepends ${staticTool} cgpropagate-keep)
      set(staticBinary_${arch} $<TARGET_FILE:${staticTool}>)
      set(staticKeeper_${arch} $<TARGET_FILE:cgpropagate-keep>)
      set(staticTarget_${arch} ${staticTool} cgpropagate-keep)
    elseif(arch STREQUAL arm64 AND EXISTS "${CGP_CROSS_AARCH64}")
      # arm64 beside amd64, from Debian's cross compiler.
      include(ExternalProject)
      ExternalProject_Add(cgpropagate_arm64
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${CMAKE_BINARY_DIR}/arm64
        CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
                   -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DCGP_STATIC=ON -DCGP_IMAGE=ON -DCGP_TESTS=OFF
        BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target cgpropagate cgpropagate-keep
        BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/arm64/cgpropagate ${CMAKE_BINARY_DIR}/arm64/cgpropagate-keep
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        EXCLUDE_FROM_ALL ON)
      list(APPEND ociBinaries ${CMAKE_BINARY_DIR}/arm64/cgpropagate:${CMAKE_BINARY_DIR}/arm64/cgpropagate-keep:arm64)
      list(APPEND ociPrograms ${CMAKE_BINARY_DIR}/arm64/cgpropagate ${CMAKE_BINARY_DIR}/arm64/cgpropagate-keep)
      list(APPEND ociDepends cgpropagate_arm64)
      set(staticBinary_arm64 ${CMAKE_BINARY_DIR}/arm64/cgpropagate)
      set(staticKeeper_arm64 ${CMAKE_BINARY_DIR}/arm64/cgpropagate-keep)
      set(staticTarget_arm64 cgpropagate_arm64)
    else()
      list(APPEND ociMissing ${arch})
    endif()
  endforeach()
  string(REPLACE ";" "," ociArches "${CGP_IMAGE_PLATFORMS}")
  # The DaemonSet selects the nodes the image has a binary for, as YAML list items.
  list(TRANSFORM CGP_IMAGE_PLATFORMS PREPEND "                      - " OUTPUT_VARIABLE archItems)
  list(JOIN archItems "\n" CGP_ARCH_ITEMS)
  set(ociEnv)
  if(CGP_SOURCE_REVISION)
    list(APPEND ociEnv CGP_SOURCE_REVISION=${CGP_SOURCE_REVISION})
  endif()
  if(CGP_SOURCE_DATE_EPOCH)
    list(APPEND ociEnv SOURCE_DATE_EPOCH=${CGP_SOURCE_DATE_EPOCH})
  endif()
  # A new commit makes a new image even when the binaries stay the same.
  set(gitHead)
  if(EXISTS ${PROJECT_SOURCE_DIR}/.git/logs/HEAD)
    set(gitHead ${PROJECT_SOURCE_DIR}/.git/logs/HEAD)
  endif()
  # Its bill of materials beside it, from the links of the binaries in it.
  add_custom_command(OUTPUT ${ociArchive} ${ociArchive}.digest ${ociArchive}.cdx.json
    COMMAND ${CMAKE_COMMAND} -E env ${ociEnv}
            ${CMAKE_CURRENT_SOURCE_DIR}/oci-image ${ociArchive} ${PROJECT_VERSION} "${CGP_SOURCE_URL}" ${ociBinaries}
    COMMAND ${CMAKE_COMMAND} -E env ${ociEnv}
            ${CMAKE_CURRENT_SOURCE_DIR}/sbom ${ociArchive} ${PROJECT_VERSION} "${CGP_SOURCE_URL}" ${ociPrograms}
    DEPENDS ${ociDepends} ${gitHead} ${CMAKE_CURRENT_SOURCE_DIR}/oci-image ${CMAKE_CURRENT_SOURCE_DIR}/oci-index.py
            ${CMAKE_CURRENT_SOURCE_DIR}/sbom ${CMAKE_CURRENT_SOURCE_DIR}/source-revision VERBATIM)
  include(${PROJECT_SOURCE_DIR}/cmake/daemonset.cmake)
  if(ociMissing)
    # No image at all rather than one that leaves some nodes without theirs.
    string(REPLACE ";" ", " missing "${ociMissing}")
    add_custom_target(oci-image
      COMMAND ${CMAKE_COMMAND} -E echo "oci-image: cannot build the binary for ${missing} here (for arm64,\
 Debian's cross compiler: apt-get install g++-aarch64-linux-gnu libstdc++-12-dev-arm64-cross\
 libc6-dev-arm64-cross), or name the platforms to build, as -DCGP_IMAGE_PLATFORMS=${CGP_IMAGE_ARCH}"
      COMMAND false VERBATIM)
  else()
    add_custom_target(oci-image DEPENDS ${ociArchive} ${daemonSet} ${kustomizeFiles})
  endif()
endif()
