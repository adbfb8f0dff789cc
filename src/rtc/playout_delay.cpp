#include "rtc/playout_delay.h"

#include <algorithm>

// A GObject type of our own: GStreamer 1.22 brings no element for this extension.
G_DECLARE_FINAL_TYPE(VgPlayoutDelay, vg_playout_delay, VG, PLAYOUT_DELAY, GstRTPHeaderExtension)

struct _VgPlayoutDelay {
  GstRTPHeaderExtension parent;
  gint delay_steps;  // of 10 ms; read and written with g_atomic_int: the payloader's thread reads
};

G_DEFINE_TYPE(VgPlayoutDelay, vg_playout_delay, GST_TYPE_RTP_HEADER_EXTENSION)

namespace {

// Three bytes: the minimum in the upper 12 bits, the maximum in the lower 12, in 10 ms steps.
constexpr gsize kSize = 3;

GstRTPHeaderExtensionFlags supported_flags(GstRTPHeaderExtension*) {
  return static_cast<GstRTPHeaderExtensionFlags>(GST_RTP_HEADER_EXTENSION_ONE_BYTE |
                                                 GST_RTP_HEADER_EXTENSION_TWO_BYTE);
}

gsize max_size(GstRTPHeaderExtension*, const GstBuffer*) { return kSize; }

constexpr gint kMaxSteps = 0xfff;

gssize write_delay(GstRTPHeaderExtension* extension, const GstBuffer*, GstRTPHeaderExtensionFlags,
                   GstBuffer*, guint8* data, gsize size) {
  if (size < kSize) return -1;
  const auto steps =
      static_cast<guint>(g_atomic_int_get(&VG_PLAYOUT_DELAY(extension)->delay_steps));
  data[0] = static_cast<guint8>(steps >> 4);
  data[1] = static_cast<guint8>((steps & 0xf) << 4 | steps >> 8);
  data[2] = static_cast<guint8>(steps & 0xff);
  return kSize;
}

// What the car sends back is of no use to a sender; it is only checked for its size.
gboolean read_delay(GstRTPHeaderExtension*, GstRTPHeaderExtensionFlags, const guint8*, gsize size,
                    GstBuffer*) {
  return size == kSize;
}

}  // namespace

static void vg_playout_delay_class_init(VgPlayoutDelayClass* klass) {
  auto* extension = GST_RTP_HEADER_EXTENSION_CLASS(klass);
  extension->get_supported_flags = supported_flags;
  extension->get_max_size = max_size;
  extension->write = write_delay;
  extension->read = read_delay;
  gst_element_class_set_static_metadata(
      GST_ELEMENT_CLASS(klass), "Playout delay", GST_RTP_HDREXT_ELEMENT_CLASS,
      "Asks the receiver to show frames without delay, or after a set one", "VantaGlide");
  gst_rtp_header_extension_class_set_uri(extension, vantaglide::rtc::kPlayoutDelayUri);
}

static void vg_playout_delay_init(VgPlayoutDelay*) {}

namespace vantaglide::rtc {

GstRTPHeaderExtension* new_playout_delay_extension(std::uint8_t id) {
  auto* extension =
      static_cast<GstRTPHeaderExtension*>(g_object_new(vg_playout_delay_get_type(), nullptr));
  gst_rtp_header_extension_set_id(extension, id);
  return extension;
}

void set_playout_delay(GstRTPHeaderExtension* extension, std::chrono::milliseconds delay) {
  const auto steps = std::clamp<std::int64_t>((delay.count() + 9) / 10, 0, kMaxSteps);
  g_atomic_int_set(&VG_PLAYOUT_DELAY(extension)->delay_steps, static_cast<gint>(steps));
}

}  // namespace vantaglide::rtc
