# The source tarball (the source-tarball target).
# Included by dist/CMakeLists.txt, whose folder its relative paths name.
# The source tarball whose image has the digest of a clone's: git archive
# fills dist/source-revision with the commit and its time.
set(sourceTarball ${CMAKE_BINARY_DIR}/cgpropagate-${PROJECT_VERSION}.tar.gz)
add_custom_target(source-tarball
  COMMAND git -C ${PROJECT_SOURCE_DIR} archive --format=tar.gz --prefix=cgpropagate-${PROJECT_VERSION}/
          -o ${sourceTarball} HEAD
  COMMENT "Writing ${sourceTarball} of the last commit" VERBATIM)
