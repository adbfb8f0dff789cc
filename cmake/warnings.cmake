# Warnings are errors in spirit: the tree builds clean with -Wall -Wextra.
function(vantaglide_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Adds <name>_win.cpp or <name>_posix.cpp to a target, by the platform being built for.
function(vantaglide_platform_sources target)
  foreach(name IN LISTS ARGN)
    if(WIN32)
      target_sources(${target} PRIVATE ${name}_win.cpp)
    else()
      target_sources(${target} PRIVATE ${name}_posix.cpp)
    endif()
  endforeach()
endfunction()

# A library of one subsystem: sources relative to its folder, includes from src/.
function(vantaglide_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  vantaglide_warnings(${target})
endfunction()
