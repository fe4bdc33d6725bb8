# Flags for every target of ours. Debug texts name repository-relative files.
set(NIMBRA_WARNINGS -Wall -Wextra)
if(NIMBRA_WERROR)
  list(APPEND NIMBRA_WARNINGS -Werror)
endif()
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
# Stack traces need the symbols of the executable itself.
add_link_options(-rdynamic)

if(NIMBRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(NIMBRA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# nimbra_target(<target>): our warnings on one of our targets.
function(nimbra_target target)
  target_compile_options(${target} PRIVATE ${NIMBRA_WARNINGS})
endfunction()
if(NIMBRA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
