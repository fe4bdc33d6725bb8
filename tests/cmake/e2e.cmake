# The end-to-end fault and bad-input tests start our helper program: they get its path and are
# built after it.
if(TARGET installer_helper)
  foreach(test installer_test_install_faults installer_test_install_bad_archives)
    if(TARGET ${test})
      add_dependencies(${test} installer_helper)
      target_compile_definitions(${test} PRIVATE NIMBRA_HELPER_PROGRAM="$<TARGET_FILE:installer_helper>")
    endif()
  endforeach()
endif()
