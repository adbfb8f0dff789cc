#include "util/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "support/temp_folder.h"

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

// The file a person can send: the same lines as the console, a few files of bounded size, the
// newest lines in the file without a number.
TEST(LogFile, RotatesBySizeBesideTheConsole) {
  testing::TempFolder temp;
  std::ostringstream console;
  configure(Filter::parse(""), std::make_shared<spdlog::sinks::ostream_sink_mt>(console));
  const auto folder = temp / "VantaGlide" / "logs";  // made with its parents
  ASSERT_TRUE(add_log_file(folder, {.bytes = 1000, .files = 2}));
  for (int i = 0; i < 60; ++i) get("vantaglide_host::test_file").info("line {:03}", i);
  configure(Filter::parse(""), std::make_shared<spdlog::sinks::null_sink_mt>());  // lets go

  EXPECT_NE(console.str().find("line 059"), std::string::npos);
  std::string kept;
  for (const char* name :
       {"vantaglide-host.2.log", "vantaglide-host.1.log", "vantaglide-host.log"}) {
    ASSERT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_LE(std::filesystem::file_size(folder / name), 1000u) << name;
    kept += testing::read_file(folder / name);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "vantaglide-host.3.log"));
  // Oldest first across the files, each line whole, ending with the last one written.
  std::regex line(
      R"(\d{4}-\d\d-\d\dT[0-9:.]{12}Z  INFO vantaglide_host::test_file: line (\d{3})\n)");
  int expected = -1;
  for (auto it = std::sregex_iterator(kept.begin(), kept.end(), line); it != std::sregex_iterator();
       ++it) {
    const int n = std::stoi((*it)[1]);
    if (expected >= 0) {
      EXPECT_EQ(n, expected);
    }
    expected = n + 1;
  }
  EXPECT_EQ(expected, 60);
  EXPECT_EQ(std::regex_replace(kept, line, ""), "");
}

TEST(LogFile, AFolderThatCannotBeMadeLeavesTheConsoleAsItWas) {
  testing::TempFolder temp;
  testing::write_file(temp / "logs", "a file where the folder would go");
  std::ostringstream console;
  configure(Filter::parse(""), std::make_shared<spdlog::sinks::ostream_sink_mt>(console));
  auto added = add_log_file(temp / "logs");
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().message().find("logs"), std::string::npos) << added.error().message();
  get("vantaglide_host::test_file").warn("still here");
  configure(Filter::parse(""), std::make_shared<spdlog::sinks::null_sink_mt>());
  EXPECT_NE(console.str().find("still here"), std::string::npos);
}

}  // namespace
}  // namespace vantaglide::log
