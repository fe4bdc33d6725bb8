# The installer application: the wxWidgets wizard (nimbra_installer/wizard/*.cpp).
# nimbra_wizard holds everything but main, so that the GUI tests can link the same code.
find_package(wxWidgets REQUIRED COMPONENTS core base)

set(WIZARD_DIR ${CMAKE_SOURCE_DIR}/nimbra_installer/wizard)
set(WIZARD_GENERATED ${CMAKE_BINARY_DIR}/nimbra_installer/wizard_generated)
file(MAKE_DIRECTORY ${WIZARD_GENERATED})

# The logos are embedded as byte arrays generated from the committed PNG files.
set(WIZARD_LOGO_HEADERS)
foreach(logo logo_for_dark_background logo_for_light_background)
  add_custom_command(
    OUTPUT ${WIZARD_GENERATED}/${logo}_png.h
    COMMAND xxd -i -n ${logo}_png ${logo}.png ${WIZARD_GENERATED}/${logo}_png.h
    DEPENDS ${WIZARD_DIR}/${logo}.png
    WORKING_DIRECTORY ${WIZARD_DIR}
    COMMENT "Embedding ${logo}.png"
    VERBATIM)
  list(APPEND WIZARD_LOGO_HEADERS ${WIZARD_GENERATED}/${logo}_png.h)
endforeach()

# nimbra_wizard_layout: the generated layout, the logos, the licence text, the texts' conversion
# and the sizes that grow with the text (wxWidgets only).
# nimbra_wizard: the controller, the settings page and the application object (everything but main).
set(WIZARD_LAYOUT_SOURCES ${WIZARD_DIR}/installer_wizard_base.cpp ${WIZARD_DIR}/installer_logo.cpp
    ${WIZARD_DIR}/installer_logo_files.cpp ${WIZARD_DIR}/installer_licence_text.cpp
    ${WIZARD_DIR}/installer_label_wrap.cpp ${WIZARD_DIR}/installer_wx_text.cpp
    ${WIZARD_DIR}/installer_text_scale.cpp)
file(GLOB WIZARD_SOURCES CONFIGURE_DEPENDS ${WIZARD_DIR}/*.cpp)
list(REMOVE_ITEM WIZARD_SOURCES ${WIZARD_DIR}/installer_main.cpp ${WIZARD_LAYOUT_SOURCES})

# The sandbox build talks to the local demo server (scripts/demo_server.py): a loopback address
# and the CA that server makes, both fixed when the program is built.
set(NIMBRA_SANDBOX_CA_FILE "" CACHE FILEPATH "Sandbox build: the local server's CA, the only trust anchor")
if(NIMBRA_SANDBOX)
  if(NIMBRA_SERVER_URL MATCHES "larkspindle\\.example")
    set(NIMBRA_SERVER_URL "https://127.0.0.1:47611/default/ls_download_link_server"
        CACHE STRING "Download-link server address, fixed at build time" FORCE)
  endif()
  if(NOT NIMBRA_SANDBOX_CA_FILE)
    set(NIMBRA_SANDBOX_CA_FILE "${CMAKE_BINARY_DIR}/test_tmp/sandbox_server/ca.pem" CACHE FILEPATH
        "Sandbox build: the local server's CA, the only trust anchor" FORCE)
  endif()
  if(NOT NIMBRA_SERVER_URL MATCHES "^https://127\\.0\\.0\\.1:[0-9]+/")
    message(WARNING "The sandbox build expects NIMBRA_SERVER_URL on https://127.0.0.1:<port>/")
  endif()
endif()

add_library(nimbra_wizard_layout STATIC ${WIZARD_LAYOUT_SOURCES} ${WIZARD_LOGO_HEADERS})
target_include_directories(nimbra_wizard_layout PUBLIC ${WIZARD_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/ls_libs
                                                PRIVATE ${WIZARD_GENERATED} /usr/include/stb)
target_include_directories(nimbra_wizard_layout SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(nimbra_wizard_layout PUBLIC ${wxWidgets_DEFINITIONS}
  NIMBRA_SANDBOX_CA_FILE="${NIMBRA_SANDBOX_CA_FILE}"
  NIMBRA_SERVER_URL="${NIMBRA_SERVER_URL}"
  NIMBRA_SITE_URL="${NIMBRA_SITE_URL}")
target_compile_options(nimbra_wizard_layout PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(nimbra_wizard_layout PUBLIC ${wxWidgets_LIBRARIES} Threads::Threads)
target_precompile_headers(nimbra_wizard_layout PRIVATE <wx/wx.h> <wx/wizard.h> <wx/notebook.h> <wx/filepicker.h>)
nimbra_target(nimbra_wizard_layout)

add_library(nimbra_wizard STATIC ${WIZARD_SOURCES})
target_link_libraries(nimbra_wizard PUBLIC nimbra_wizard_layout nimbra_installer_lib)
target_precompile_headers(nimbra_wizard REUSE_FROM nimbra_wizard_layout)
nimbra_target(nimbra_wizard)

add_executable(nimbra_installer ${WIZARD_DIR}/installer_main.cpp)
target_link_libraries(nimbra_installer PRIVATE nimbra_wizard)
nimbra_target(nimbra_installer)
