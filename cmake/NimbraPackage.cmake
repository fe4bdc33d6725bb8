# The system build's install rules and its Debian package: the installer in bin/, the helper in
# libexec/larkspindle/ and the polkit action that lets pkexec start that one file as root.
# The helper's path is compiled into the installer, so it is installed nowhere else.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
install(CODE "
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    message(FATAL_ERROR \"The installer starts its helper at ${NIMBRA_HELPER_INSTALL_PATH} only: \"
                        \"configure with -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} to install there.\")
  endif()")
install(TARGETS nimbra_installer RUNTIME DESTINATION bin)
install(TARGETS installer_helper RUNTIME DESTINATION ${NIMBRA_HELPER_INSTALL_DIR})

# polkit reads its actions from this fixed folder whatever the prefix.
set(NIMBRA_POLICY_FILE ${CMAKE_BINARY_DIR}/${NIMBRA_HELPER_LABEL}.policy)
configure_file(${CMAKE_SOURCE_DIR}/installer_helper/${NIMBRA_HELPER_LABEL}.policy.in ${NIMBRA_POLICY_FILE} @ONLY)
install(FILES ${NIMBRA_POLICY_FILE} DESTINATION /usr/share/polkit-1/actions)

set(CPACK_PACKAGE_NAME nimbra-installer)
set(CPACK_PACKAGE_VENDOR Larkspindle)
# The version the installer's window title shows.
set(CPACK_PACKAGE_VERSION 1.0.0~beta2)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installer for the Nimbra sampler plug-in, its libraries and presets")
set(CPACK_PACKAGE_CONTACT "Larkspindle <support@larkspindle.example>")
# The package holds the absolute polkit path too, so it is staged under DESTDIR, and it installs
# into the prefix the helper's path was compiled for.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS pkexec)
include(CPack)
