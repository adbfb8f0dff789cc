# The per-user Windows installer (installer/vantaglide-host.nsi), built by Debian's makensis
# around a program target:
#   vantaglide_nsis_installer(target PROGRAM exe-target OUTPUT file VERSION v [PREFIX deps-prefix])
# With PREFIX, cmake/windows_runtime.sh first stages the program with the prefix's DLLs and
# GStreamer plugins in <target>-stage, and the installer packs that folder. Without it the
# installer holds the lone program, as the tests' probe needs.
function(vantaglide_nsis_installer target)
  cmake_parse_arguments(ARG "" "PROGRAM;OUTPUT;VERSION;PREFIX" "" ${ARGN})
  find_program(MAKENSIS makensis REQUIRED)
  set(script ${PROJECT_SOURCE_DIR}/installer/vantaglide-host.nsi)
  set(nsis ${MAKENSIS} -V2 -DVERSION=${ARG_VERSION} -DOUTFILE=${ARG_OUTPUT})
  if(ARG_PREFIX)
    set(runtime ${PROJECT_SOURCE_DIR}/cmake/windows_runtime.sh)
    set(stage ${CMAKE_CURRENT_BINARY_DIR}/${target}-stage)
    add_custom_command(
      OUTPUT ${ARG_OUTPUT}
      COMMAND ${CMAKE_COMMAND} -E env OBJDUMP=${CMAKE_OBJDUMP} STRIP=${CMAKE_STRIP}
              MINGW_GCC=${CMAKE_C_COMPILER}
              bash ${runtime} $<TARGET_FILE:${ARG_PROGRAM}> ${ARG_PREFIX} ${stage}
      COMMAND ${nsis} -DSTAGE=${stage} ${script}
      DEPENDS ${ARG_PROGRAM} ${runtime} ${script}
      COMMENT "Staging ${ARG_PROGRAM} with its DLLs and building the installer ${ARG_OUTPUT}"
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${ARG_OUTPUT}
      COMMAND ${nsis} -DPROGRAM=$<TARGET_FILE:${ARG_PROGRAM}> ${script}
      DEPENDS ${ARG_PROGRAM} ${script}
      COMMENT "Building the installer ${ARG_OUTPUT}"
      VERBATIM)
  endif()
  add_custom_target(${target} DEPENDS ${ARG_OUTPUT})
endfunction()
