#include "video/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantaglide::testing {

struct H264Decoder::State {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
};

H264Decoder::H264Decoder() : state_(std::make_unique<State>()) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) throw std::runtime_error("libavcodec has no H.264 decoder");
  state_->context = avcodec_alloc_context3(codec);
  state_->context->thread_count = 1;
  state_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(state_->context, codec, nullptr) < 0) {
    throw std::runtime_error("cannot open the H.264 decoder");
  }
  state_->packet = av_packet_alloc();
  state_->frame = av_frame_alloc();
}

H264Decoder::~H264Decoder() = default;

std::optional<DecodedPicture> H264Decoder::decode(std::span<const std::uint8_t> access_unit) {
  if (av_new_packet(state_->packet, static_cast<int>(access_unit.size())) < 0) return std::nullopt;
  std::copy(access_unit.begin(), access_unit.end(), state_->packet->data);
  int sent = avcodec_send_packet(state_->context, state_->packet);
  av_packet_unref(state_->packet);
  if (sent < 0) return std::nullopt;
  if (avcodec_receive_frame(state_->context, state_->frame) < 0) return std::nullopt;

  const AVFrame* f = state_->frame;
  DecodedPicture p;
  p.width = f->width;
  p.height = f->height;
  auto copy_plane = [](const AVFrame* frame, int plane, int w, int h) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h);
    for (int row = 0; row < h; ++row) {
      std::copy_n(frame->data[plane] + static_cast<std::ptrdiff_t>(row) * frame->linesize[plane], w,
                  out.begin() + static_cast<std::ptrdiff_t>(row) * w);
    }
    return out;
  };
  p.y = copy_plane(f, 0, f->width, f->height);
  p.u = copy_plane(f, 1, f->width / 2, f->height / 2);
  p.v = copy_plane(f, 2, f->width / 2, f->height / 2);
  p.profile = state_->context->profile;
  p.constrained_baseline = p.profile == FF_PROFILE_H264_CONSTRAINED_BASELINE;
  auto name = [](const char* s) { return std::string(s ? s : "unknown"); };
  p.color_primaries = name(av_color_primaries_name(f->color_primaries));
  p.color_transfer = name(av_color_transfer_name(f->color_trc));
  p.color_space = name(av_color_space_name(f->colorspace));
  p.color_range = name(av_color_range_name(f->color_range));
  av_frame_unref(state_->frame);
  return p;
}

std::vector<int> nal_types(std::span<const std::uint8_t> s) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      types.push_back(s[i + 3] & 0x1f);
      i += 2;
    }
  }
  return types;
}

bool has_idr(std::span<const std::uint8_t> stream) {
  auto types = nal_types(stream);
  return std::find(types.begin(), types.end(), 5) != types.end();
}

double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 100;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

}  // namespace vantaglide::testing
