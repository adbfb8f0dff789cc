/*
 * Answers questions about an SDP text from its first video section alone. first_video_section cuts
 * that section out with the m-line in front, so the public functions read payload types from its
 * first line and attributes from the rest. The helpers pass views into the caller's text, while
 * the results are plain numbers that don't depend on it.
 */
#include "rtc/sdp_codec.h"

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "util/text.h"

namespace vantaglide::rtc {
namespace {

// Accepts both LF and CRLF endings. A final newline adds no empty line, but blank lines in the
// middle are kept.
std::vector<std::string_view> lines_of(std::string_view sdp) {
  std::vector<std::string_view> lines;
  while (!sdp.empty()) {
    auto end = sdp.find('\n');
    auto line = sdp.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    sdp = end == std::string_view::npos ? std::string_view{} : sdp.substr(end + 1);
  }
  return lines;
}

// The whole text must be a number from 0 to 127, the range of RTP's seven-bit field; "96x", "128"
// and an empty text give nothing.
std::optional<std::uint8_t> parse_pt(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > 127) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// The lines of the first "m=video" section, the m-line included.
std::vector<std::string_view> first_video_section(std::string_view sdp) {
  std::vector<std::string_view> section;
  bool inside = false;
  for (auto line : lines_of(sdp)) {
    if (line.starts_with("m=")) {
      // The next m-line of any kind ends the section, so attributes of a later track are never
      // mixed in.
      if (inside) break;
      inside = line.starts_with("m=video ");
    }
    if (inside) section.push_back(line);
  }
  return section;
}

// The payload types an m-line lists after its media, port and protocol.
std::vector<std::uint8_t> mline_payload_types(std::string_view mline) {
  std::vector<std::uint8_t> types;
  std::size_t field = 0;
  while (!mline.empty()) {
    auto space = mline.find(' ');
    auto word = mline.substr(0, space);
    mline = space == std::string_view::npos ? std::string_view{} : mline.substr(space + 1);
    // "m=video 9 UDP/TLS/RTP/SAVPF 96 97" skips three words and gives 96 and 97. A word that is no
    // payload type is left out without ending the list.
    if (++field <= 3) continue;
    if (auto pt = parse_pt(word)) types.push_back(*pt);
  }
  return types;
}

// The value of `key` in an fmtp parameter list such as "a=1;packetization-mode=1".
std::string fmtp_value(std::string_view params, std::string_view key) {
  while (!params.empty()) {
    auto semi = params.find(';');
    auto item = text::trim_ascii(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    auto eq = item.find('=');
    // Names match in any case and the value comes back in lower case, so callers compare with
    // lower-case text. A missing key gives an empty string.
    if (eq != std::string_view::npos && text::iequals_ascii(item.substr(0, eq), key)) {
      return text::ascii_lower(item.substr(eq + 1));
    }
  }
  return {};
}

}  // namespace

std::optional<std::uint8_t> choose_h264_payload_type(std::string_view offer_sdp) {
  auto section = first_video_section(offer_sdp);
  if (section.empty()) return std::nullopt;
  std::vector<std::uint8_t> h264;  // in the m-line's order of preference
  std::map<std::uint8_t, std::string_view> fmtp;
  std::map<std::uint8_t, bool> is_h264;
  for (auto line : section) {
    // Splits "a=rtpmap:96 H264/90000" into 96 and "H264/90000". A line with a bad number or no
    // space after it counts as no match.
    auto parse_attr =
        [&](std::string_view prefix) -> std::optional<std::pair<std::uint8_t, std::string_view>> {
      if (!line.starts_with(prefix)) return std::nullopt;
      auto rest = line.substr(prefix.size());
      auto space = rest.find(' ');
      auto pt = parse_pt(rest.substr(0, space));
      if (!pt || space == std::string_view::npos) return std::nullopt;
      return std::pair{*pt, rest.substr(space + 1)};
    };
    if (auto rtpmap = parse_attr("a=rtpmap:")) {
      if (text::ascii_lower(rtpmap->second).starts_with("h264/90000"))
        is_h264[rtpmap->first] = true;
    } else if (auto f = parse_attr("a=fmtp:")) {
      fmtp[f->first] = f->second;
    }
  }
  // The m-line lists payload types in the car's order of preference.
  for (auto pt : mline_payload_types(section.front())) {
    // Only types the m-line lists can be chosen, whatever rtpmap lines exist; a type without an
    // H.264 rtpmap reads as false here.
    if (is_h264[pt]) h264.push_back(pt);
  }
  std::optional<std::uint8_t> baseline, any;
  // One pass ranks the candidates: an exact profile wins at once, even behind others. With 98 as
  // 640c1f, 99 as 42001f and 100 as 42e01f, all in mode 1, the answer is 100; without 100 it is
  // 99, and without both it is 98. Within a rank the earliest listed wins.
  for (auto pt : h264) {
    auto params = fmtp[pt];
    if (fmtp_value(params, "packetization-mode") != "1") continue;
    auto profile = fmtp_value(params, "profile-level-id");
    if (profile == "42e01f") return pt;
    if (!baseline && profile.starts_with("42")) baseline = pt;
    if (!any) any = pt;
  }
  return baseline ? baseline : any;
}

std::optional<std::uint8_t> video_extension_id(std::string_view offer_sdp, std::string_view uri) {
  for (auto line : first_video_section(offer_sdp)) {
    // a=extmap:<id>[/<direction>] <uri> [<attributes>]
    if (!line.starts_with("a=extmap:")) continue;
    auto rest = line.substr(9);
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) continue;
    auto id_field = rest.substr(0, space);
    auto named = text::trim_ascii(rest.substr(space + 1));
    // The URI must match in full; attributes after it are cut off first.
    if (named.substr(0, named.find(' ')) != uri) continue;
    const auto slash = id_field.find('/');
    if (slash != std::string_view::npos) {
      const auto direction = id_field.substr(slash + 1);
      // Directions are seen from the offering side, so "recvonly" means the car receives. The
      // first line naming the URI decides: if it is unusable, later ones are not tried.
      if (direction != "sendrecv" && direction != "recvonly") return std::nullopt;
      id_field = id_field.substr(0, slash);
    }
    auto id = parse_pt(id_field);
    if (!id || *id < 1 || *id > 14) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> first_video_payload_type(std::string_view sdp) {
  auto section = first_video_section(sdp);
  if (section.empty()) return std::nullopt;
  auto types = mline_payload_types(section.front());
  // An m-line with no valid payload type after its protocol ends here, which keeps front() off an
  // empty list.
  if (types.empty()) return std::nullopt;
  return types.front();
}

}  // namespace vantaglide::rtc
