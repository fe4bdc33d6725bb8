# The unpacking benchmark's driver: the installer's unpacking step on one archive.
add_executable(unpack_driver ${CMAKE_CURRENT_SOURCE_DIR}/unpack_driver.cpp)
target_link_libraries(unpack_driver PRIVATE nimbra_installer_lib)
nimbra_target(unpack_driver)
# The same step built with other write piece sizes (KiB), to measure which one the product keeps.
foreach(kib 64 256 1024)
  add_executable(unpack_driver_piece_${kib} ${CMAKE_CURRENT_SOURCE_DIR}/unpack_driver.cpp
                                            ${CMAKE_SOURCE_DIR}/nimbra_installer/installer_unzip.cpp)
  target_compile_definitions(unpack_driver_piece_${kib} PRIVATE NIMBRA_UNPACK_PIECE_SIZE=${kib}*1024)
  target_link_libraries(unpack_driver_piece_${kib} PRIVATE nimbra_installer_lib)
  nimbra_target(unpack_driver_piece_${kib})
endforeach()
