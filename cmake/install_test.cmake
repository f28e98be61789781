# Installs the build in BUILD_DIR into a fresh staging tree STAGE and runs
# the installed binary on EXAMPLES/cases.txt, which must give
# EXAMPLES/cases.expected byte for byte. BINDIR and MANDIR are the project's
# GNUInstallDirs values. Run with cmake -P.
foreach(variable BUILD_DIR STAGE EXAMPLES BINDIR MANDIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "install_test.cmake needs -D ${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE install_log
  ERROR_VARIABLE install_log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${install_log}")
endif()

# The staging tree should hold exactly the program and its manual page.
file(GLOB_RECURSE installed RELATIVE ${STAGE} ${STAGE}/*)
list(SORT installed)
set(expected_files
  "${BINDIR}/remsort"
  "${MANDIR}/man1/remsort.1")
list(SORT expected_files)
if(NOT installed STREQUAL expected_files)
  message(FATAL_ERROR
    "installed files: ${installed}\nexpected files: ${expected_files}")
endif()

execute_process(
  COMMAND ${STAGE}/${BINDIR}/remsort
  INPUT_FILE ${EXAMPLES}/cases.txt
  OUTPUT_VARIABLE output
  ERROR_VARIABLE diagnostics
  RESULT_VARIABLE status)
file(READ ${EXAMPLES}/cases.expected expected)
if(NOT status EQUAL 0 OR NOT diagnostics STREQUAL "" OR
   NOT output STREQUAL expected)
  message(FATAL_ERROR "installed remsort on cases.txt: status ${status}\n"
    "stderr:\n${diagnostics}\nstdout:\n${output}\nexpected:\n${expected}")
endif()
message(STATUS "installed ${installed}; cases.txt gives cases.expected")
