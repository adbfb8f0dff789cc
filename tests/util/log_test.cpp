#include "util/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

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

TEST(Log, PrefixCutsOnCharacters) {
  EXPECT_EQ(prefix("abcdefghijkl"), "abcdefgh");
  EXPECT_EQ(prefix("abc"), "abc");
  EXPECT_EQ(prefix("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
            "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
}

}  // namespace
}  // namespace vantaglide::log
