# Gzips REMSORT_GZIP_SOURCE into REMSORT_GZIP_TARGET for the Debian package.
# Run by the install code of the package's components that hold gzipped
# files, so that only making the package needs gzip.
find_program(REMSORT_GZIP gzip)
if(NOT REMSORT_GZIP)
  message(FATAL_ERROR "the Debian package's manual page and changelog need gzip")
endif()
# -n leaves the name and time stamp out, so the package's bytes depend on the
# file alone.
execute_process(
  COMMAND ${REMSORT_GZIP} -9n -c ${REMSORT_GZIP_SOURCE}
  OUTPUT_FILE ${REMSORT_GZIP_TARGET}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${REMSORT_GZIP_SOURCE} failed (${status})")
endif()
