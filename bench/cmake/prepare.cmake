# The preparation benchmark's driver: the preparation against a local server and a scripted
# helper in a child process (the tests' HTTPS server and scripted helper).
if(TARGET nimbra_installer_lib)
  find_package(OpenSSL REQUIRED)
  add_executable(prepare_driver ${CMAKE_CURRENT_SOURCE_DIR}/prepare_driver.cpp
                                ${CMAKE_SOURCE_DIR}/tests/fixtures/https_test_server.cpp)
  target_include_directories(prepare_driver PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(prepare_driver PRIVATE nimbra_installer_lib OpenSSL::SSL OpenSSL::Crypto)
  nimbra_target(prepare_driver)
endif()
