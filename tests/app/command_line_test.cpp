#include "app/command_line.h"

#include <gtest/gtest.h>

namespace vantaglide::app {
namespace {

CommandLine line(std::vector<std::string> args) {
  args.insert(args.begin(), "vantaglide-host");
  return CommandLine(std::move(args));
}

TEST(CommandLine, FlagValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> monitor;
  };
  const Case cases[] = {
      {{"--monitor", "2"}, "2"},
      {{"--monitor=2"}, "2"},
      {{"--monitor="}, ""},
      {{"--monitor", "--pair"},
       "--pair"},  // the next word is taken even if it looks like an option
      {{"--pair", "--monitor"}, std::nullopt},  // a bare last option is passed over
      {{"--monitors", "2"}, std::nullopt},
      {{"--monitor=1", "--monitor", "2"}, "1"},  // the first match wins
      {{"--monitor", "--monitor=3"}, "--monitor=3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line(c.args).flag_value("--monitor"), c.monitor) << c.args.size();
  }
  EXPECT_TRUE(line({"--monitor", "--pair"}).has_flag("--pair"));
  EXPECT_FALSE(line({"--pair=1"}).has_flag("--pair"));
  EXPECT_TRUE(CommandLine({"--pair"}).has_flag("--pair"));  // the program name counts too
}

TEST(CommandLine, FirstWord) {
  EXPECT_EQ(line({"set-mode", "--monitor", "1"}).first_word(), "set-mode");
  EXPECT_EQ(line({"set-mode", "--monitor", "1"}).after_first_word(),
            (std::vector<std::string>{"--monitor", "1"}));
  EXPECT_EQ(line({}).first_word(), std::nullopt);
}

TEST(CommandLine, IgnoredArgumentsAreNamed) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {{"--pair", "--no-tray", "--with-input", "--match-viewport", "-h", "--help"}, {}},
      {{"--bitrate", "8M", "--display=extend", "--monitor", "2", "--encoder=sw"}, {}},
      {{"lst"}, {"ignoring unknown argument 'lst'"}},
      {{"--bitrate=", "--pairs", "--Pair", "-x"},
       {"ignoring unknown argument '--pairs'", "ignoring unknown argument '--Pair'",
        "ignoring unknown argument '-x'"}},
      {{"--monitor", "--pair"}, {}},  // the value of --monitor, as the option reads it
      {{"--pair", "--bitrate"},
       {"ignoring '--bitrate' without a value (for example --bitrate 12M)"}},
      {{"--encoder"}, {"ignoring '--encoder' without a value (for example --encoder software)"}},
      {{"--bitrates=5"}, {"ignoring unknown argument '--bitrates=5'"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ignored_argument_warnings(line(c.args)), c.warnings) << c.args.front();
  }
}

TEST(ParseBitrate, Values) {
  struct Case {
    std::string_view text;
    std::expected<std::uint32_t, std::string> kbps;
  };
  using E = std::unexpected<std::string>;
  const Case cases[] = {
      {"12M", 12000},
      {"8000k", 8000},
      {"500000", 500},
      {"1499", 1},
      {"1500", 2},  // halves round away from zero
      {"0.5k", 1},
      {" 2.5M ", 2500},
      {"+3k", 3},
      {"4294967295k", 4294967295u},
      // What does not fit is refused with what was given, never held to the largest number.
      {"4294967296k", E("bitrate '4294967296k' is out of range (at most 4294967295k)")},
      {"99999999999999999999", E("bitrate '99999999999999999999' is out of range (at most "
                                 "4294967295k)")},
      {"1e400", E("bitrate '1e400' is out of range (at most 4294967295k)")},
      {"0", E("bitrate must be positive")},
      {"-5k", E("bitrate must be positive")},
      {"nan", E("bitrate must be positive")},
      {"12Mbps", E("bad bitrate '12mbps' (try 12M or 8000k)")},
      {"  Fast ", E("bad bitrate 'fast' (try 12M or 8000k)")},
      {"k", E("bad bitrate 'k' (try 12M or 8000k)")},
      {"", E("bad bitrate '' (try 12M or 8000k)")},
      {"1,5M", E("bad bitrate '1,5m' (try 12M or 8000k)")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bitrate(c.text), c.kbps) << c.text;
}

}  // namespace
}  // namespace vantaglide::app
