// Captures the log lines written while it lives, for the tests that check what was logged.
#pragma once

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>

#include "util/log.h"

namespace vantaglide::testing {

class LogCapture {
 public:
  LogCapture() {
    log::configure(log::Filter::parse("info"),
                   std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
  }
  ~LogCapture() {
    log::configure(log::Filter::parse(""), std::make_shared<spdlog::sinks::null_sink_mt>());
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace vantaglide::testing
