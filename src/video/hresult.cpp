#include "video/hresult.h"

#include <fmt/format.h>

namespace vantaglide::video {

Error HresultError::error() const { return Error(fmt::format("{} (0x{:08X})", message, code)); }

}  // namespace vantaglide::video
