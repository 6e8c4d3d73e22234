# Runs the gallery into a fresh folder, then checks the images it wrote.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
# LANG, when given, renders every view in that interface language.
execute_process(COMMAND "${GALLERY}" "${OUT}" ${LANG} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "norba-gallery failed: ${status}")
endif()
execute_process(COMMAND "${CHECK}" "${OUT}" ${EXPECTED} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gallery images failed the check: ${status}")
endif()
