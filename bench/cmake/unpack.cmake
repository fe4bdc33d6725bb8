# The unpacking benchmark's driver: the installer's unpacking step on one archive.
add_executable(unpack_driver ${CMAKE_CURRENT_SOURCE_DIR}/unpack_driver.cpp)
target_link_libraries(unpack_driver PRIVATE nimbra_installer_lib)
nimbra_target(unpack_driver)
