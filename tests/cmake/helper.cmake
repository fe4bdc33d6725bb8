# Tests that start our helper program get its path and are built after it.
foreach(test installer_test_helper_client installer_test_installer_run installer_test_install_faults
             installer_test_install_bad_archives
             installer_test_install_left_behind)
  add_dependencies(${test} installer_helper)
  target_compile_definitions(${test} PRIVATE NIMBRA_HELPER_PROGRAM="$<TARGET_FILE:installer_helper>")
endforeach()
# A stand-in helper that reports the descriptors it inherited.
add_executable(installer_fd_probe ${CMAKE_CURRENT_SOURCE_DIR}/installer/fd_probe_main.cpp)
nimbra_target(installer_fd_probe)
add_dependencies(installer_test_helper_launch installer_fd_probe)
target_compile_definitions(installer_test_helper_launch PRIVATE NIMBRA_FD_PROBE="$<TARGET_FILE:installer_fd_probe>")

# The system build's helper as real root against its own client, in a private mount namespace.
if(TARGET installer_helper AND NOT NIMBRA_SANDBOX)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME installer_helper_attacks
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/helper_attacks/test_helper_attacks.py
      --helper $<TARGET_FILE:installer_helper> --tmp ${NIMBRA_TEST_TMP})
  set_tests_properties(installer_helper_attacks PROPERTIES
    LABELS installer TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()

# The helper's tree walk, against a folder swapped for a link at the moment a racer aims at.
add_executable(installer_helper_tree_walk ${CMAKE_CURRENT_SOURCE_DIR}/helper_attacks/test_tree_walk.cpp)
target_link_libraries(installer_helper_tree_walk PRIVATE installer_helper_lib GTest::gtest GTest::gtest_main)
target_compile_definitions(installer_helper_tree_walk PRIVATE NIMBRA_TEST_TMP="${NIMBRA_TEST_TMP}")
nimbra_target(installer_helper_tree_walk)
gtest_discover_tests(installer_helper_tree_walk DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS installer TIMEOUT 300 WORKING_DIRECTORY ${NIMBRA_TEST_TMP})
