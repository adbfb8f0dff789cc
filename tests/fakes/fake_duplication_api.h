// DXGI desktop duplication as the tests script it: outputs by name, failures of each creation
// step, and one scripted result per AcquireNextFrame (a timeout once the script runs out). It
// records every call in order, so that tests see each acquired frame released and each Map
// matched by an Unmap.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/duplication_api.h"

namespace vantaglide::testing {

struct FakeDesktop {
  struct Frame {
    std::optional<video::HresultError> acquire_error;  // AcquireNextFrame fails with it
    video::FrameInfo info;
    std::vector<std::uint8_t> image;  // packed BGRA of the mode size; the desktop texture
    bool no_resource = false;         // the frame comes without its IDXGIResource
    std::optional<video::PointerShapeData> shape;  // what GetFramePointerShape gives
    std::optional<video::HresultError> map_error;
    std::optional<video::HresultError> release_error;
  };

  // Set by the test.
  std::vector<std::vector<std::string>> adapters{{"\\\\.\\DISPLAY1"}};  // output names
  std::optional<video::HresultError> factory_error, device_error, duplicate_error, texture_error;
  bool no_device = false, no_context = false, no_texture = false;
  std::uint32_t width = 4, height = 2;  // the mode's, as the desktop texture is (not rotated)
  std::uint32_t rotation = video::kDxgiModeRotationIdentity;  // DXGI_OUTDUPL_DESC.Rotation
  std::uint32_t row_pitch_padding = 0;                   // bytes a mapped row has beyond 4 * width
  std::deque<Frame> frames;                              // consumed one per AcquireNextFrame
  std::optional<video::HresultError> current_map_error;  // of the frame being copied
  std::uint32_t last_timeout_ms = 0;                     // of the last AcquireNextFrame
  int factories = 0;                                     // CreateDXGIFactory1 calls: attempts
  // Outputs duplicated now, by name: as in Windows, a second DuplicateOutput of an output that
  // is duplicated fails with E_INVALIDARG.
  std::map<std::string, int> duplicated;

  // Recorded: "create_device", "duplicate", "acquire", "copy", "map", "unmap", "shape 40",
  // "release", "release_texture" (a staging texture dropped).
  std::vector<std::string> calls;
  int count(std::string_view call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }

  static video::HresultError error(std::uint32_t code, std::string text = "fake failure") {
    return {code, std::move(text)};
  }
  // An AcquireNextFrame that fails.
  static Frame failing(std::uint32_t code, std::string text) {
    Frame f;
    f.acquire_error = error(code, std::move(text));
    return f;
  }
  // A frame with a new image where every pixel is (b, g, r, 255).
  Frame new_image(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::int64_t time = 1) const {
    Frame f;
    f.info.last_present_time = time;
    for (std::uint32_t i = 0; i < width * height; ++i)
      f.image.insert(f.image.end(), {b, g, r, 255});
    return f;
  }
};

namespace fake_duplication {

struct Texture final : video::D3dTexture {
  Texture(std::shared_ptr<FakeDesktop> d, bool staging) : desktop(std::move(d)), staging(staging) {}
  ~Texture() override {
    if (staging) desktop->calls.push_back("release_texture");
  }
  std::shared_ptr<FakeDesktop> desktop;
  bool staging;
  std::vector<std::uint8_t> pixels;  // rows of 4 * width + padding bytes
};

struct Device final : video::D3dDevice {
  explicit Device(std::shared_ptr<FakeDesktop> d) : desktop(std::move(d)) {}
  video::HrResult<std::unique_ptr<video::D3dTexture>> create_staging_texture(
      std::uint32_t, std::uint32_t) override {
    if (desktop->texture_error) return std::unexpected(*desktop->texture_error);
    if (desktop->no_texture) return nullptr;
    return std::make_unique<Texture>(desktop, true);
  }
  std::shared_ptr<FakeDesktop> desktop;
};

struct Context final : video::D3dContext {
  explicit Context(std::shared_ptr<FakeDesktop> d) : desktop(std::move(d)) {}
  void copy_resource(video::D3dTexture& to, video::D3dTexture& from) override {
    desktop->calls.push_back("copy");
    static_cast<Texture&>(to).pixels = static_cast<Texture&>(from).pixels;
  }
  video::HrResult<video::MappedTexture> map(video::D3dTexture& t) override {
    desktop->calls.push_back("map");
    if (desktop->current_map_error) return std::unexpected(*desktop->current_map_error);
    return video::MappedTexture{static_cast<Texture&>(t).pixels.data(),
                                desktop->width * 4 + desktop->row_pitch_padding};
  }
  void unmap(video::D3dTexture&) override { desktop->calls.push_back("unmap"); }
  std::shared_ptr<FakeDesktop> desktop;
};

struct Resource final : video::DesktopResource {
  Resource(std::shared_ptr<FakeDesktop> d, const std::vector<std::uint8_t>& image)
      : desktop(std::move(d)), image(image) {}
  video::HrResult<std::unique_ptr<video::D3dTexture>> query_texture() override {
    auto t = std::make_unique<Texture>(desktop, false);
    // The desktop texture holds rows with the padding a GPU may add, filled with a marker.
    const std::size_t row = desktop->width * 4;
    for (std::size_t y = 0; y * row < image.size(); ++y) {
      t->pixels.insert(t->pixels.end(), image.begin() + y * row, image.begin() + (y + 1) * row);
      t->pixels.insert(t->pixels.end(), desktop->row_pitch_padding, 0xEE);
    }
    return t;
  }
  std::shared_ptr<FakeDesktop> desktop;
  std::vector<std::uint8_t> image;
};

struct Duplication final : video::OutputDuplication {
  Duplication(std::shared_ptr<FakeDesktop> d, std::string n)
      : desktop(std::move(d)), name(std::move(n)) {
    ++desktop->duplicated[name];
  }
  ~Duplication() override { --desktop->duplicated[name]; }
  ModeSize mode_size() override { return {desktop->width, desktop->height, desktop->rotation}; }
  video::HrResult<video::AcquiredFrame> acquire_next_frame(std::uint32_t timeout_ms) override {
    desktop->calls.push_back("acquire");
    desktop->last_timeout_ms = timeout_ms;
    if (desktop->frames.empty()) {
      return std::unexpected(FakeDesktop::error(video::kDxgiErrorWaitTimeout, "timeout"));
    }
    current = std::move(desktop->frames.front());
    desktop->frames.pop_front();
    if (current.acquire_error) return std::unexpected(*current.acquire_error);
    desktop->current_map_error = current.map_error;
    video::AcquiredFrame f{current.info, nullptr};
    if (!current.no_resource) f.resource = std::make_unique<Resource>(desktop, current.image);
    return f;
  }
  video::HrResult<video::PointerShapeData> get_frame_pointer_shape(std::uint32_t size) override {
    desktop->calls.push_back("shape " + std::to_string(size));
    return current.shape.value_or(video::PointerShapeData{});
  }
  video::HrResult<void> release_frame() override {
    desktop->calls.push_back("release");
    if (current.release_error) return std::unexpected(*current.release_error);
    return {};
  }
  std::shared_ptr<FakeDesktop> desktop;
  std::string name;
  FakeDesktop::Frame current;
};

struct Output final : video::DxgiOutput {
  Output(std::shared_ptr<FakeDesktop> d, std::string n)
      : desktop(std::move(d)), name(std::move(n)) {}
  std::optional<std::string> device_name() override { return name; }
  video::HrResult<std::unique_ptr<video::OutputDuplication>> duplicate_output(
      video::D3dDevice& device) override;
  std::shared_ptr<FakeDesktop> desktop;
  std::string name;
};

struct Adapter final : video::DxgiAdapter {
  Adapter(std::shared_ptr<FakeDesktop> d, std::size_t i) : desktop(std::move(d)), index(i) {}
  std::unique_ptr<video::DxgiOutput> enum_outputs(std::uint32_t i) override {
    const auto& names = desktop->adapters[index];
    if (i >= names.size()) return nullptr;
    return std::make_unique<Output>(desktop, names[i]);
  }
  video::HrResult<video::DeviceAndContext> create_device() override {
    desktop->calls.push_back("create_device");
    if (desktop->device_error) return std::unexpected(*desktop->device_error);
    video::DeviceAndContext dc;
    if (!desktop->no_device) dc.device = std::make_unique<Device>(desktop);
    if (!desktop->no_context) dc.context = std::make_unique<Context>(desktop);
    return dc;
  }
  std::shared_ptr<FakeDesktop> desktop;
  std::size_t index;
};

struct Factory final : video::DxgiFactory {
  explicit Factory(std::shared_ptr<FakeDesktop> d) : desktop(std::move(d)) {}
  std::unique_ptr<video::DxgiAdapter> enum_adapters(std::uint32_t i) override {
    if (i >= desktop->adapters.size()) return nullptr;
    return std::make_unique<Adapter>(desktop, i);
  }
  std::shared_ptr<FakeDesktop> desktop;
};

inline video::HrResult<std::unique_ptr<video::OutputDuplication>> Output::duplicate_output(
    video::D3dDevice&) {
  desktop->calls.push_back("duplicate");
  if (desktop->duplicate_error) return std::unexpected(*desktop->duplicate_error);
  if (desktop->duplicated[name] > 0) {
    return std::unexpected(FakeDesktop::error(0x80070057, "The parameter is incorrect."));
  }
  return std::make_unique<Duplication>(desktop, name);
}

}  // namespace fake_duplication

class FakeDuplicationApi final : public video::DuplicationApi {
 public:
  explicit FakeDuplicationApi(std::shared_ptr<FakeDesktop> desktop)
      : desktop_(std::move(desktop)) {}
  video::HrResult<std::unique_ptr<video::DxgiFactory>> create_factory() override {
    ++desktop_->factories;
    if (desktop_->factory_error) return std::unexpected(*desktop_->factory_error);
    return std::make_unique<fake_duplication::Factory>(desktop_);
  }

 private:
  std::shared_ptr<FakeDesktop> desktop_;
};

}  // namespace vantaglide::testing
