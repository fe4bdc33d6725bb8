# Tests that start our helper program get its path and are built after it.
if(TARGET installer_helper)
  foreach(test installer_test_helper_client installer_test_helper_tool installer_test_installer_run
               installer_test_install_faults installer_test_install_bad_archives)
    if(TARGET ${test})
      add_dependencies(${test} installer_helper)
      target_compile_definitions(${test} PRIVATE NIMBRA_HELPER_PROGRAM="$<TARGET_FILE:installer_helper>")
    endif()
  endforeach()
endif()

# The system build's helper as real root against its own client, in a private mount namespace.
if(TARGET installer_helper AND NOT NIMBRA_SANDBOX)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME installer_helper_attacks
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/helper_attacks/test_helper_attacks.py
      --helper $<TARGET_FILE:installer_helper> --tmp ${NIMBRA_TEST_TMP})
  set_tests_properties(installer_helper_attacks PROPERTIES
    LABELS installer TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()
