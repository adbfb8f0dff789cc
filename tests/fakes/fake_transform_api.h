// Media Foundation encoder transforms as the tests script them. A fake transform "encodes"
// each input into a marker access unit: a keyframe (IDR slice, NAL type 5) for the first input
// and for every input after a ForceKeyFrame, else a P slice (type 1); the slice's last byte is
// the input's number. Scripted behaviour: output delayed by some inputs, asynchronous events,
// a stream change, keyframes without parameter sets, failures of any step. Every call is
// recorded in order.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/transform_api.h"

namespace vantaglide::testing {

struct FakeTransformScript {
  std::string name = "Fake H.264 Encoder MFT";
  std::optional<video::HresultError> name_error, activate_error, unlock_error, events_error,
      output_type_error, input_type_error, stream_info_error, header_error, message_error,
      input_error, output_error;
  bool async = false;
  bool codec_api = true;
  bool parameter_sets_in_keyframes = true;  // false: keyframes come without SPS and PPS
  bool asks_for_input = true;               // asynchronous: raises METransformNeedInput
  int latency = 0;                          // inputs held back before the first output comes out
  int stream_change_at = -1;   // the n-th ProcessOutput (0-based) reports a stream change
  int error_event_after = -1;  // asynchronous: MEError after this many inputs
  // Asynchronous: while set, output is being worked on and METransformHaveOutput is raised only
  // once the test clears it (as a slow transform finishes between two frames).
  std::shared_ptr<bool> output_busy;
  video::OutputStreamInfo stream_info{4096, false};
  std::vector<std::uint8_t> sequence_header{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};
  // The output type a stream change offers carries this header instead; empty: the same one.
  std::vector<std::uint8_t> sequence_header_after_change;
};

struct FakeMediaFoundationRecord {
  // Set by the test.
  std::optional<video::HresultError> startup_error, enum_error;
  std::vector<FakeTransformScript> transforms{FakeTransformScript{}};

  // Recorded, in order: "startup", "shutdown", "activate <name>", "message <n>",
  // "input <time> <duration>", "repeat <original time> at <time> <duration>",
  // "process_input <time>", "output <allocate>", "adopt", "transform_shutdown <name>",
  // "release <name>".
  std::vector<std::string> calls;
  std::vector<video::VideoType> output_types, input_types;
  std::vector<std::pair<video::CodecProperty, std::uint32_t>> codec_settings;
  std::vector<std::size_t> input_sizes;
  std::vector<std::uint8_t> last_input;  // the bytes of the latest input sample

  int count(std::string_view call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }
  int count_prefix(std::string_view prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.starts_with(prefix);
    return n;
  }
  static video::HresultError error(std::string text, std::uint32_t code = 0x80004005) {
    return {code, std::move(text)};
  }
};

namespace fake_transform {

struct Sample final : video::MediaSample {
  std::int64_t time = 0;
};

struct Events final : video::EventGenerator {
  Events(std::shared_ptr<std::deque<std::uint32_t>> q, std::shared_ptr<bool> busy,
         std::shared_ptr<int> withheld)
      : queue(std::move(q)), output_busy(std::move(busy)), withheld_output(std::move(withheld)) {}
  video::HrResult<std::uint32_t> get_event_no_wait() override {
    for (; !(output_busy && *output_busy) && *withheld_output > 0; --*withheld_output) {
      queue->push_back(video::kMeTransformHaveOutput);
    }
    if (queue->empty()) {
      return std::unexpected(
          FakeMediaFoundationRecord::error("no events", video::kMfENoEventsAvailable));
    }
    const auto e = queue->front();
    queue->pop_front();
    return e;
  }
  std::shared_ptr<std::deque<std::uint32_t>> queue;
  std::shared_ptr<bool> output_busy;
  std::shared_ptr<int> withheld_output;  // HaveOutput events not raised yet
};

struct Codec final : video::CodecApi {
  Codec(std::shared_ptr<FakeMediaFoundationRecord> r, bool& force)
      : record(std::move(r)), force_key(force) {}
  video::HrResult<void> set_bool(video::CodecProperty p, bool v) override {
    record->codec_settings.push_back({p, v ? 1u : 0u});
    return {};
  }
  video::HrResult<void> set_uint32(video::CodecProperty p, std::uint32_t v) override {
    record->codec_settings.push_back({p, v});
    if (p == video::CodecProperty::ForceKeyFrame && v != 0) force_key = true;
    return {};
  }
  std::shared_ptr<FakeMediaFoundationRecord> record;
  bool& force_key;
};

class Transform final : public video::Transform {
 public:
  Transform(std::shared_ptr<FakeMediaFoundationRecord> r, const FakeTransformScript& s)
      : record_(std::move(r)), script_(s) {}
  ~Transform() override { record_->calls.push_back("release " + script_.name); }

  video::HrResult<bool> is_async() override { return script_.async; }
  video::HrResult<void> unlock_async() override { return fail_or(script_.unlock_error); }
  video::HrResult<std::unique_ptr<video::EventGenerator>> query_event_generator() override {
    if (script_.events_error) return std::unexpected(*script_.events_error);
    return std::make_unique<Events>(events_, script_.output_busy, withheld_output_);
  }
  std::unique_ptr<video::CodecApi> query_codec_api() override {
    if (!script_.codec_api) return nullptr;
    return std::make_unique<Codec>(record_, force_key_);
  }
  video::HrResult<void> set_output_type(const video::VideoType& t) override {
    record_->output_types.push_back(t);
    return fail_or(script_.output_type_error);
  }
  video::HrResult<void> set_input_type(const video::VideoType& t) override {
    record_->input_types.push_back(t);
    return fail_or(script_.input_type_error);
  }
  video::HrResult<video::OutputStreamInfo> get_output_stream_info() override {
    if (script_.stream_info_error) return std::unexpected(*script_.stream_info_error);
    return script_.stream_info;
  }
  video::HrResult<std::vector<std::uint8_t>> output_sequence_header() override {
    if (script_.header_error) return std::unexpected(*script_.header_error);
    return script_.sequence_header;
  }
  video::HrResult<void> process_message(video::TransformMessage m) override {
    record_->calls.push_back("message " + std::to_string(static_cast<int>(m)));
    if (m == video::TransformMessage::NotifyStartOfStream && script_.async &&
        script_.asks_for_input) {
      events_->push_back(video::kMeTransformNeedInput);
    }
    return fail_or(script_.message_error);
  }
  video::HrResult<void> process_input(video::MediaSample& s) override {
    const std::int64_t time = static_cast<Sample&>(s).time;
    record_->calls.push_back("process_input " + std::to_string(time));
    if (script_.input_error) return std::unexpected(*script_.input_error);
    const int n = inputs_++;
    pending_.push_back(encoded(n));
    pending_.back().sample_time = time;
    force_key_ = false;
    if (script_.async) {
      if (n + 1 == script_.error_event_after) events_->push_back(video::kMeError);
      if (ready() > 0 && script_.output_busy && *script_.output_busy) {
        ++*withheld_output_;
      } else if (ready() > 0) {
        events_->push_back(video::kMeTransformHaveOutput);
      }
      if (script_.asks_for_input) events_->push_back(video::kMeTransformNeedInput);
    }
    return {};
  }
  video::HrResult<video::OutputPacket> process_output(std::uint32_t allocate) override {
    const int call = outputs_asked_++;
    record_->calls.push_back("output " + std::to_string(allocate));
    if (call == script_.stream_change_at) {
      return std::unexpected(
          FakeMediaFoundationRecord::error("stream change", video::kMfETransformStreamChange));
    }
    if (script_.output_error) return std::unexpected(*script_.output_error);
    if (ready() == 0) {
      return std::unexpected(
          FakeMediaFoundationRecord::error("need input", video::kMfETransformNeedMoreInput));
    }
    auto packet = std::move(pending_.front());
    pending_.pop_front();
    ++outputs_given_;
    return packet;
  }
  video::HrResult<void> adopt_available_output_type() override {
    record_->calls.push_back("adopt");
    if (!script_.sequence_header_after_change.empty()) {
      script_.sequence_header = script_.sequence_header_after_change;
    }
    return {};
  }
  void shutdown() override { record_->calls.push_back("transform_shutdown " + script_.name); }

 private:
  static video::HrResult<void> fail_or(const std::optional<video::HresultError>& e) {
    if (e) return std::unexpected(*e);
    return {};
  }
  // Outputs that may come out now.
  int ready() const { return std::max(0, inputs_ - script_.latency - outputs_given_); }
  video::OutputPacket encoded(int n) {
    const bool key = n == 0 || force_key_;
    const std::uint8_t slice = key ? 0x65 : 0x41, number = static_cast<std::uint8_t>(n);
    if (key && script_.parameter_sets_in_keyframes) {
      return {
          {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, slice, number},
          true,
          std::nullopt};
    }
    return {{0, 0, 0, 1, slice, number}, key, std::nullopt};  // the caller stamps the time
  }

  std::shared_ptr<FakeMediaFoundationRecord> record_;
  FakeTransformScript script_;
  std::shared_ptr<std::deque<std::uint32_t>> events_ =
      std::make_shared<std::deque<std::uint32_t>>();
  std::shared_ptr<int> withheld_output_ = std::make_shared<int>(0);
  std::deque<video::OutputPacket> pending_;
  bool force_key_ = false;
  int inputs_ = 0;
  int outputs_asked_ = 0;
  int outputs_given_ = 0;
};

struct Activate final : video::TransformActivate {
  Activate(std::shared_ptr<FakeMediaFoundationRecord> r, FakeTransformScript s)
      : record(std::move(r)), script(std::move(s)) {}
  video::HrResult<std::string> friendly_name() override {
    if (script.name_error) return std::unexpected(*script.name_error);
    return script.name;
  }
  video::HrResult<std::unique_ptr<video::Transform>> activate() override {
    record->calls.push_back("activate " + script.name);
    if (script.activate_error) return std::unexpected(*script.activate_error);
    return std::make_unique<Transform>(record, script);
  }
  std::shared_ptr<FakeMediaFoundationRecord> record;
  FakeTransformScript script;
};

}  // namespace fake_transform

class FakeMediaFoundation final : public video::MediaFoundation {
 public:
  explicit FakeMediaFoundation(std::shared_ptr<FakeMediaFoundationRecord> record)
      : record_(std::move(record)) {}
  video::HrResult<void> startup() override {
    record_->calls.push_back("startup");
    if (record_->startup_error) return std::unexpected(*record_->startup_error);
    return {};
  }
  void shutdown() override { record_->calls.push_back("shutdown"); }
  video::HrResult<std::vector<std::unique_ptr<video::TransformActivate>>>
  enum_hardware_h264_encoders() override {
    if (record_->enum_error) return std::unexpected(*record_->enum_error);
    std::vector<std::unique_ptr<video::TransformActivate>> list;
    for (const auto& s : record_->transforms) {
      list.push_back(std::make_unique<fake_transform::Activate>(record_, s));
    }
    return list;
  }
  video::HrResult<std::unique_ptr<video::MediaSample>> create_input_sample(
      std::size_t size, const Fill& fill, std::int64_t time, std::int64_t duration) override {
    record_->calls.push_back("input " + std::to_string(time) + " " + std::to_string(duration));
    std::vector<std::uint8_t> memory(size);
    fill(memory);
    record_->input_sizes.push_back(memory.size());
    record_->last_input = memory;
    auto s = std::make_unique<fake_transform::Sample>();
    s->time = time;
    return s;
  }
  video::HrResult<std::unique_ptr<video::MediaSample>> repeat_sample(
      video::MediaSample& original, std::int64_t time, std::int64_t duration) override {
    record_->calls.push_back("repeat " +
                             std::to_string(static_cast<fake_transform::Sample&>(original).time) +
                             " at " + std::to_string(time) + " " + std::to_string(duration));
    auto s = std::make_unique<fake_transform::Sample>();
    s->time = time;
    return s;
  }

 private:
  std::shared_ptr<FakeMediaFoundationRecord> record_;
};

}  // namespace vantaglide::testing
