# The end-to-end benchmark's headless driver: the workers without the window, beside the helper
# program so that blessing finds it as it finds it for the installer. Built in the sandbox build.
if(NIMBRA_SANDBOX AND TARGET nimbra_installer_lib AND TARGET installer_helper)
  add_executable(e2e_headless_driver ${CMAKE_CURRENT_SOURCE_DIR}/e2e_headless_driver.cpp)
  target_link_libraries(e2e_headless_driver PRIVATE nimbra_installer_lib)
  target_compile_definitions(e2e_headless_driver PRIVATE
    NIMBRA_SERVER_URL="${NIMBRA_SERVER_URL}" NIMBRA_SANDBOX_CA_FILE="${NIMBRA_SANDBOX_CA_FILE}")
  set_target_properties(e2e_headless_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/nimbra_installer)
  add_dependencies(e2e_headless_driver installer_helper)
  nimbra_target(e2e_headless_driver)
endif()
