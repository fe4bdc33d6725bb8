# Tests that start our helper tool get its path and are built after it.
if(TARGET installer_helper)
  foreach(test installer_test_helper_client installer_test_helper_tool)
    if(TARGET ${test})
      add_dependencies(${test} installer_helper)
      target_compile_definitions(${test} PRIVATE NIMBRA_HELPER_PROGRAM="$<TARGET_FILE:installer_helper>")
    endif()
  endforeach()
endif()
