// Media Foundation transforms and DXGI objects are COM objects: the encode thread joins the
// multithreaded apartment and starts Media Foundation for as long as it lives.
#include <mfapi.h>
#include <objbase.h>
#include <windows.h>

#include "util/log.h"
#include "video/encode_thread.h"

namespace vantaglide::video {
namespace {

class ComScope final : public EncodeThreadScope {
 public:
  ComScope() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE: already in the apartment, which still needs its matching CoUninitialize.
    com_ = SUCCEEDED(com);
    if (!com_) {
      log::get("vantaglide_host::windows_media")
          .warn("could not join the COM apartment (0x{:08x})", static_cast<unsigned>(com));
    }
    media_foundation_ = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET));
  }
  ~ComScope() override {
    if (media_foundation_) MFShutdown();
    if (com_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool com_ = false;
  bool media_foundation_ = false;
};

}  // namespace

std::unique_ptr<EncodeThreadScope> enter_encode_thread() { return std::make_unique<ComScope>(); }

}  // namespace vantaglide::video
