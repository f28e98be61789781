# Writes the text files of the Windows zip into REMSORT_TEXT_DIR, each with
# CR LF line ends so that every Windows editor shows its lines: README.txt,
# the guide for whoever unpacks the zip, from packaging/README-windows.txt;
# remsort.txt, the manual page REMSORT_MANUAL as plain text; and
# LICENSE.txt. REMSORT_SOURCE_DIR is the source tree. Run by the install
# code of the component "zip-text", so that only making the zip needs
# mandoc and col.
foreach(variable REMSORT_SOURCE_DIR REMSORT_MANUAL REMSORT_TEXT_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "windows_text.cmake needs -D ${variable}=...")
  endif()
endforeach()
find_program(REMSORT_MANDOC mandoc)
find_program(REMSORT_COL col)
if(NOT REMSORT_MANDOC OR NOT REMSORT_COL)
  message(FATAL_ERROR "the zip's manual needs mandoc and col "
    "(Debian: mandoc, bsdextrautils)")
endif()

# The manual as a terminal would show it, less the backspaces that make
# its bold and underlined words (col -b) and with blanks for tabs (-x).
execute_process(
  COMMAND ${REMSORT_MANDOC} -T ascii ${REMSORT_MANUAL}
  COMMAND ${REMSORT_COL} -bx
  OUTPUT_VARIABLE manual
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR manual STREQUAL "")
  message(FATAL_ERROR "mandoc | col for the manual failed (${status})")
endif()

function(write_crlf name text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${REMSORT_TEXT_DIR}/${name} "${text}")
endfunction()

file(READ ${REMSORT_SOURCE_DIR}/packaging/README-windows.txt readme)
file(READ ${REMSORT_SOURCE_DIR}/LICENSE licence)
write_crlf(README.txt "${readme}")
write_crlf(remsort.txt "${manual}")
write_crlf(LICENSE.txt "${licence}")
