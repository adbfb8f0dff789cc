# The per-user Windows installer (installer/vantaglide-host.nsi), built by Debian's makensis
# around a program target.
function(vantaglide_nsis_installer target)
  cmake_parse_arguments(ARG "" "PROGRAM;OUTPUT;VERSION" "" ${ARGN})
  find_program(MAKENSIS makensis REQUIRED)
  set(script ${PROJECT_SOURCE_DIR}/installer/vantaglide-host.nsi)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${MAKENSIS} -V2 -DVERSION=${ARG_VERSION} -DPROGRAM=$<TARGET_FILE:${ARG_PROGRAM}>
            -DOUTFILE=${ARG_OUTPUT} ${script}
    DEPENDS ${ARG_PROGRAM} ${script}
    COMMENT "Building the installer ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${ARG_OUTPUT})
endfunction()
