#include "video/encode_thread.h"

namespace vantaglide::video {

// Nothing to set up per thread here.
std::unique_ptr<EncodeThreadScope> enter_encode_thread() {
  return std::make_unique<EncodeThreadScope>();
}

}  // namespace vantaglide::video
