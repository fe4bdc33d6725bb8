# The wizard's GUI tests: tests/installer/test_wizard*.cpp link the wizard's code and wxWidgets
# and run in a real window on the DISPLAY that scripts/test provides.
file(GLOB wizard_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/installer/test_wizard*.cpp)
foreach(src ${wizard_tests})
  get_filename_component(name ${src} NAME_WE)
  # The layout's tests need the layout only; the others the whole wizard.
  if(name STREQUAL "test_wizard_layout")
    target_link_libraries(installer_${name} PRIVATE nimbra_wizard_layout)
  else()
    target_link_libraries(installer_${name} PRIVATE nimbra_wizard)
  endif()
endforeach()

# End to end: the sandbox installer in a real window against the local demo server, driven with
# xdotool (sandbox trees only: the server address and CA are fixed when the installer is built).
if(NIMBRA_SANDBOX)
  if(NIMBRA_SERVER_URL MATCHES "^https://127\\.0\\.0\\.1:([0-9]+)/")
    set(wizard_e2e_port ${CMAKE_MATCH_1})
    get_filename_component(wizard_e2e_server_dir ${NIMBRA_SANDBOX_CA_FILE} DIRECTORY)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME installer_wizard_end_to_end
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/installer/test_wizard_e2e.py
        --installer $<TARGET_FILE:nimbra_installer> --port ${wizard_e2e_port}
        --server-dir ${wizard_e2e_server_dir} --tmp ${NIMBRA_TEST_TMP}/wizard_e2e
        --screenshots ${CMAKE_BINARY_DIR}/screenshots --site ${NIMBRA_SITE_URL})
    # Each run has its own network, so the fixed port never clashes; the runs type into the
    # focused window, so nothing else runs beside them.
    set_tests_properties(installer_wizard_end_to_end PROPERTIES
      LABELS "installer;e2e" RUN_SERIAL TRUE TIMEOUT 900 SKIP_RETURN_CODE 77)
  endif()
endif()
