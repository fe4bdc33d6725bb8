# Private mount namespaces for the tests that mount, also in a chroot whose root is no mount point.
if(NOT NIMBRA_SANDBOX)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME fixtures_private_mounts
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/test_in_private_mounts.py
      --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR}
      --gtest $<TARGET_FILE:installer_test_unzip> Unzip.AnArchiveLargerThanTheFreeSpaceIsRefusedBeforeWriting)
  set_tests_properties(fixtures_private_mounts PROPERTIES
    LABELS installer TIMEOUT 300 ENVIRONMENT NIMBRA_TEST_TMP=${NIMBRA_TEST_TMP})
endif()
