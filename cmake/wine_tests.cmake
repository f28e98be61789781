# The end-to-end table run against the Windows build REMSORT_WINE_EXE under
# Wine, and the check that its build takes the kernels it should on this
# processor, by the kernel probe built beside it. The tests carry the label
# "wine" and share a prefix that a fixture makes afresh in the build
# directory before they start.
find_program(REMSORT_WINE wine REQUIRED)
find_program(REMSORT_WINESERVER wineserver REQUIRED)
set(REMSORT_WINE_PREFIX ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix)
set(wine_runner ${CMAKE_CURRENT_BINARY_DIR}/run-wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/run-wine.sh.in ${wine_runner}
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

add_executable(remsort_wine_e2e_tests tests/e2e_test.cpp)
target_link_libraries(remsort_wine_e2e_tests PRIVATE
  remsort_warnings GTest::gtest_main)
target_compile_definitions(remsort_wine_e2e_tests PRIVATE
  REMSORT_PATH="${REMSORT_WINE_EXE}"
  REMSORT_VERSION="${PROJECT_VERSION}"
  REMSORT_RUNNER="${wine_runner}"
  REMSORT_WINDOWS=1)

# The .exe comes from another build tree, so its absence is only found here.
add_test(NAME wine.prefix
  COMMAND sh -c "test -f \"$1\" || { echo \"no such file: $1\"; exit 1; }
                 exec \"$2\" --new-prefix" sh ${REMSORT_WINE_EXE} ${wine_runner})
add_test(NAME wine.stop COMMAND ${wine_runner} --stop)

get_filename_component(wine_exe_dir ${REMSORT_WINE_EXE} DIRECTORY)
add_test(NAME wine.kernels
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine_kernels_test.sh ${wine_runner}
    ${wine_exe_dir}/remsort_kernels_probe.exe ${REMSORT_WINE_KERNELS_ON_AVX2})
set_tests_properties(wine.kernels PROPERTIES
  FIXTURES_REQUIRED wine_prefix LABELS wine TIMEOUT ${REMSORT_TEST_TIMEOUT})

# Making the prefix runs the whole of Wine's set-up, which takes far longer
# than any test.
set_tests_properties(wine.prefix PROPERTIES
  FIXTURES_SETUP wine_prefix LABELS wine TIMEOUT 300)
set_tests_properties(wine.stop PROPERTIES
  FIXTURES_CLEANUP wine_prefix LABELS wine TIMEOUT ${REMSORT_TEST_TIMEOUT})

gtest_discover_tests(remsort_wine_e2e_tests
  TEST_PREFIX wine.
  PROPERTIES FIXTURES_REQUIRED wine_prefix LABELS wine
    TIMEOUT ${REMSORT_TEST_TIMEOUT})
