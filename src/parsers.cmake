# The parsers of text from outside (server and car messages, SDP, RTCP, the input channel, the
# data folder's files, the command line, the downloaded documents) with what they need, as one
# library for builds of their own: the fuzz targets build it with their instrumentation.
# vantaglide_parser_library(<name>) adds it as a static library.
set(VANTAGLIDE_PARSER_SOURCES
  util/error.cpp util/text.cpp util/utf16.cpp util/strict_json.cpp util/log.cpp util/files.cpp
  util/files_posix.cpp util/environment_posix.cpp util/base64.cpp
  signalling/messages.cpp signalling/car_signals.cpp
  streaming/adaptive_bitrate.cpp streaming/touch_state.cpp
  rtc/sdp_codec.cpp rtc/rtcp.cpp
  app/allow_list.cpp app/command_line.cpp
  shell/settings.cpp updates/driver_installer.cpp updates/installer_framework.cpp
  updates/version_text.cpp updates/http_download.cpp updates/sha256_posix.cpp
  display/idd.cpp display/mode_setting.cpp display/monitor_choice.cpp display/monitors.cpp)
set(VANTAGLIDE_PARSER_ROOT ${CMAKE_CURRENT_LIST_DIR})

function(vantaglide_parser_library name)
  list(TRANSFORM VANTAGLIDE_PARSER_SOURCES PREPEND ${VANTAGLIDE_PARSER_ROOT}/ OUTPUT_VARIABLE sources)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${VANTAGLIDE_PARSER_ROOT})
endfunction()
