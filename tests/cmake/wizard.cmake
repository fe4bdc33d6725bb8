# The wizard's GUI tests: tests/installer/test_wizard*.cpp link the wizard's code and wxWidgets
# and run in a real window on the DISPLAY that scripts/test provides.
if(TARGET nimbra_wizard_layout)
  file(GLOB wizard_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/installer/test_wizard*.cpp)
  foreach(src ${wizard_tests})
    get_filename_component(name ${src} NAME_WE)
    set(target installer_${name})
    if(NOT TARGET ${target})
      # Before the installer library exists, the area's loop does not make these targets.
      add_executable(${target} ${src})
      target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main)
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
      target_compile_definitions(${target} PRIVATE
        NIMBRA_TEST_TMP="${NIMBRA_TEST_TMP}" NIMBRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        NIMBRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
      nimbra_target(${target})
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS installer TIMEOUT 300
        WORKING_DIRECTORY ${NIMBRA_TEST_TMP})
    endif()
    # The layout's tests need the layout only; the others the whole wizard.
    if(name STREQUAL "test_wizard_layout")
      target_link_libraries(${target} PRIVATE nimbra_wizard_layout)
    elseif(TARGET nimbra_wizard)
      target_link_libraries(${target} PRIVATE nimbra_wizard)
    endif()
  endforeach()
endif()

# End to end: the sandbox installer in a real window against the local demo server, driven with
# xdotool (sandbox trees only: the server address and CA are fixed when the installer is built).
if(NIMBRA_SANDBOX AND TARGET nimbra_installer AND TARGET installer_helper)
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
