// The log lines written while it lives, for the tests that check what was logged.
#pragma once

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>
#include <string_view>

#include "util/log.h"

namespace vantaglide::testing {

class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "info") {
    log::configure(log::Filter::parse(filter),
                   std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
  }
  ~LogCapture() {
    log::configure(log::Filter::parse(""), std::make_shared<spdlog::sinks::null_sink_mt>());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return out_.str(); }
  void clear() { out_.str(""); }
  bool has(std::string_view part) const { return text().find(part) != std::string::npos; }
  std::size_t count(std::string_view part) const {
    const auto all = text();
    std::size_t found = 0;
    for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++found;
    return found;
  }

 private:
  std::ostringstream out_;
};

}  // namespace vantaglide::testing
