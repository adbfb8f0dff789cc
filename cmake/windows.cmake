# Windows builds: the cross build with mingw-w64 on Debian, its compiled libraries in the
# prefix that windows-deps/build.sh makes from Debian's sources (see the toolchain file).

if(WIN32)
  # Windows 10 APIs, no min/max macros, and no ANSI "A" functions by accident.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX
                          UNICODE _UNICODE)
  # Boost.Asio's sockets, wherever Asio is used.
  link_libraries(ws2_32 mswsock)
endif()

# Debian's header-only libraries (Linux packages) made visible to the cross compiler one by
# one through a folder of links: /usr/include itself would bring glibc's headers along.
function(vantaglide_header_only_libraries)
  set(staging ${CMAKE_BINARY_DIR}/header-only)
  file(MAKE_DIRECTORY ${staging})
  foreach(name boost nlohmann spdlog fmt)
    if(NOT EXISTS /usr/include/${name})
      message(FATAL_ERROR "/usr/include/${name} is missing: run ./run setup")
    endif()
    file(CREATE_LINK /usr/include/${name} ${staging}/${name} SYMBOLIC)
  endforeach()

  add_library(vantaglide_header_only INTERFACE)
  target_include_directories(vantaglide_header_only SYSTEM INTERFACE ${staging})

  add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
  target_link_libraries(fmt::fmt INTERFACE vantaglide_header_only)
  target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

  # Without SPDLOG_COMPILED_LIB spdlog is header-only; Debian's tweakme.h has it use the
  # external fmt above.
  add_library(spdlog::spdlog INTERFACE IMPORTED GLOBAL)
  target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
  target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_WCHAR_FILENAMES)

  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_link_libraries(nlohmann_json::nlohmann_json INTERFACE vantaglide_header_only)
endfunction()

# GoogleTest built for the target from the sources Debian ships (libgtest-dev).
function(vantaglide_googletest_from_source)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endfunction()
