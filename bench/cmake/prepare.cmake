# The preparation benchmark's driver: the preparation against a local server and a scripted
# helper in a child process (the tests' HTTPS server and scripted helper).
if(TARGET nimbra_installer_lib)
  # A tree without the tests builds their fixtures for this driver alone.
  if(NOT NIMBRA_TESTS)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fixtures ${CMAKE_BINARY_DIR}/tests/fixtures)
  endif()
  add_executable(prepare_driver ${CMAKE_CURRENT_SOURCE_DIR}/prepare_driver.cpp)
  target_include_directories(prepare_driver PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(prepare_driver PRIVATE nimbra_installer_lib nimbra_test_fixtures)
  nimbra_target(prepare_driver)
endif()
