# cpack reads this as it packs (CPACK_PROJECT_CONFIG_FILE): every time in
# the .deb is SOURCE_DATE_EPOCH where the builder set it, else the commit's
# (dist/source-commit), so that two builds of one commit give the same
# bytes. Where neither can be told, the files' own times stand.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND "${CPACK_CGP_SOURCE_COMMIT}" cpack
                  OUTPUT_VARIABLE commit ERROR_QUIET RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    string(REGEX REPLACE "^.* " "" epoch "${commit}")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()
