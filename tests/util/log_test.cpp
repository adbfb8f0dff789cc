#include "util/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <regex>
#include <sstream>

namespace vantaglide::log {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, MatchesByModulePathPrefix) {
  struct Case {
    std::string_view spec, target;
    level_enum level;
  };
  const Case cases[] = {
      {"", "vantaglide_host::agent", level_enum::info},
      {"debug", "vantaglide_host::agent", level_enum::debug},
      {"vantaglide_host=debug", "vantaglide_host::idd::win", level_enum::debug},
      {"vantaglide_host=debug", "other::thing", level_enum::info},
      {"vantaglide_host::rtc_sender=debug,info", "vantaglide_host::rtc_sender", level_enum::debug},
      {"vantaglide_host::rtc_sender=debug,info", "vantaglide_host::agent", level_enum::info},
      {"vantaglide_host::rtc=debug", "vantaglide_host::rtc_sender", level_enum::info},
      {"vantaglide_host=warn,vantaglide_host::idd=trace", "vantaglide_host::idd::win",
       level_enum::trace},
      {"vantaglide_host::idd=trace,vantaglide_host=warn", "vantaglide_host::idd::win",
       level_enum::trace},
      {"vantaglide_host::idd=trace,vantaglide_host=warn", "vantaglide_host::agent",
       level_enum::warn},
      {"error, vantaglide_host = DEBUG", "vantaglide_host::tray", level_enum::debug},
      {"error", "vantaglide_host::tray", level_enum::err},
      {"vantaglide_host=nonsense", "vantaglide_host::tray", level_enum::info},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::parse(c.spec).level_for(c.target), c.level) << c.spec << " / " << c.target;
  }
}

TEST(Log, LineFormatAndFiltering) {
  std::ostringstream out;
  configure(Filter::parse("vantaglide_host::test_a=debug"),
            std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  get("vantaglide_host::test_a").debug("car paired car={}", "abcd1234");
  get("vantaglide_host::test_b").debug("hidden");
  get("vantaglide_host::test_b").warn("shown");
  std::regex line1(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z DEBUG vantaglide_host::test_a: car paired car=abcd1234\n)"
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z  WARN vantaglide_host::test_b: shown\n$)");
  EXPECT_TRUE(std::regex_match(out.str(), line1)) << out.str();
  configure(Filter::parse(""), std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
}

// A car's candidate text and a server's error text reach log lines; a line feed in them must
// not start a line that looks like the program's own.
TEST(Log, ValuesFromOutsideCannotStartALineOfTheirOwn) {
  std::ostringstream out;
  configure(Filter::parse(""), std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  const std::string forged =
      "candidate:x\n2026-12-14T04:18:11.123Z  INFO vantaglide_host::agent: car paired car=evil";
  get("vantaglide_host::test_c").warn("add_ice_candidate: not an ICE candidate: {}", forged);
  const std::string line = out.str();
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_NE(line.find("candidate:x\\n2026-12-14T04:18:11.123Z  INFO vantaglide_host::agent: "),
            std::string::npos)
      << line;
}

TEST(Log, ControlCharactersAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, \\.\\DISPLAY1 and \u00e9", "plain text, \\.\\DISPLAY1 and \u00e9"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("nul\0", 4) + "\x1b[31m\x7f", "nul\\x00\\x1b[31m\\x7f"},
      {"next line\u0085csi\u009b", "next line\\u{85}csi\\u{9b}"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_control_characters(text), escaped);
}

TEST(Log, PrefixCutsOnCharacters) {
  EXPECT_EQ(prefix("abcdefghijkl"), "abcdefgh");
  EXPECT_EQ(prefix("abc"), "abc");
  EXPECT_EQ(prefix("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
            "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
}

}  // namespace
}  // namespace vantaglide::log
