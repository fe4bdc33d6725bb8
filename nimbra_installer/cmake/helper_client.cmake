# The privileged-helper client's platform side needs to know the build variant: the sandbox build
# runs the helper as our own user in a sandbox folder.
target_compile_definitions(nimbra_platform PRIVATE NIMBRA_SANDBOX=$<BOOL:${NIMBRA_SANDBOX}>)
