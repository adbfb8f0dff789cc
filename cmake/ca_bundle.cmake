# The CA bundle that wss:// connections trust: Debian's ca-certificates, copied into the
# program when it is built, so the program does not depend on the store of the machine it
# runs on.
set(VANTAGLIDE_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the root certificates built into the program")

# Adds a generated source defining vantaglide::signalling::ca_bundle_pem() to `target`.
function(vantaglide_embed_ca_bundle target)
  if(NOT EXISTS "${VANTAGLIDE_CA_BUNDLE}")
    message(FATAL_ERROR "CA bundle ${VANTAGLIDE_CA_BUNDLE} not found (install ca-certificates)")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/ca_bundle_data.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${VANTAGLIDE_CA_BUNDLE} -DOUTPUT=${output}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_ca_bundle.cmake"
    DEPENDS "${VANTAGLIDE_CA_BUNDLE}" "${PROJECT_SOURCE_DIR}/cmake/embed_ca_bundle.cmake"
    COMMENT "Embedding the CA bundle ${VANTAGLIDE_CA_BUNDLE}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
