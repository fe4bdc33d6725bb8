# Tests that start our helper program get its path and are built after it.
if(TARGET installer_helper)
  foreach(test installer_test_helper_client installer_test_helper_tool installer_test_installer_run
               installer_test_install_faults installer_test_install_bad_archives
               installer_test_install_left_behind)
    if(TARGET ${test})
      add_dependencies(${test} installer_helper)
      target_compile_definitions(${test} PRIVATE NIMBRA_HELPER_PROGRAM="$<TARGET_FILE:installer_helper>")
    endif()
  endforeach()
endif()
