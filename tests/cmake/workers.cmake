# The workers' tests that start our helper program get its path and are built after it.
if(TARGET installer_helper)
  foreach(test installer_test_installer_run)
    if(TARGET ${test})
      add_dependencies(${test} installer_helper)
      target_compile_definitions(${test} PRIVATE NIMBRA_HELPER_PROGRAM="$<TARGET_FILE:installer_helper>")
    endif()
  endforeach()
endif()
