// Desktop duplication and Media Foundation transforms are COM objects: the encode thread joins
// the multithreaded apartment for as long as it lives. (The hardware encoder starts Media
// Foundation itself, for as long as it exists.)
#include <objbase.h>
#include <windows.h>

#include "util/log.h"
#include "video/encode_thread.h"

namespace vantaglide::video {
namespace {

class ComApartment final : public EncodeThreadScope {
 public:
  ComApartment() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE: already in the apartment, which still needs its matching CoUninitialize.
    joined_ = SUCCEEDED(hr);
    if (!joined_) {
      log::get("vantaglide_host::windows_media")
          .warn("could not join the COM apartment (0x{:08x})", static_cast<unsigned>(hr));
    }
  }
  ~ComApartment() override {
    if (joined_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool joined_ = false;
};

}  // namespace

std::unique_ptr<EncodeThreadScope> enter_encode_thread() {
  return std::make_unique<ComApartment>();
}

}  // namespace vantaglide::video
