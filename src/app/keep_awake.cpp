#include "app/keep_awake.h"

#include "util/log.h"

namespace vantaglide::app {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::agent"); }

}  // namespace

AwakeWhileStreaming::AwakeWhileStreaming(control::StatusBoard& status, PowerApi& power)
    : power_(power),
      subscription_(status.subscribe([this](const control::HostStatus& s) { follow(s); })) {}

AwakeWhileStreaming::~AwakeWhileStreaming() {
  subscription_ = {};  // no call comes in after this
  if (awake_) power_.keep_awake(false);
}

void AwakeWhileStreaming::follow(const control::HostStatus& status) {
  const bool streaming = status.streaming_cars > 0 && !status.stopped;
  if (streaming == awake_) return;
  awake_ = streaming;
  power_.keep_awake(streaming);
  logger().debug(streaming ? "keeping the PC awake while cars stream" : "the PC may sleep again");
}

}  // namespace vantaglide::app
