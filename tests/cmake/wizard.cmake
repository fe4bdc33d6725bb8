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
