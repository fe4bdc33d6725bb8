# The system build's install layout and Debian package (the sandbox build installs nothing).
if(NOT NIMBRA_SANDBOX)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME installer_install_layout
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/installer/check_install_layout.py
      --build ${CMAKE_BINARY_DIR} --prefix ${CMAKE_INSTALL_PREFIX} --tmp ${NIMBRA_TEST_TMP}/install_layout)
  set_tests_properties(installer_install_layout PROPERTIES LABELS installer TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
