# Gzips the manual page REMSORT_MANUAL_SOURCE into REMSORT_MANUAL_GZ for the
# Debian package. Run by the install code of the component "deb-manual", so
# that only making the package needs gzip.
find_program(REMSORT_GZIP gzip)
if(NOT REMSORT_GZIP)
  message(FATAL_ERROR "the Debian package's manual page needs gzip")
endif()
# -n leaves the name and time stamp out, so the package's bytes depend on the
# page alone.
execute_process(
  COMMAND ${REMSORT_GZIP} -9n -c ${REMSORT_MANUAL_SOURCE}
  OUTPUT_FILE ${REMSORT_MANUAL_GZ}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${REMSORT_MANUAL_SOURCE} failed (${status})")
endif()
