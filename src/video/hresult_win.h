// HRESULTs of the Windows calls as HresultError: the code and the system's message for it.
// Windows build only.
#pragma once

#include <windows.h>

#include "video/hresult.h"

namespace vantaglide::video {

// The error for a failed call (FAILED(hr)).
HresultError hresult_error(HRESULT hr);

}  // namespace vantaglide::video
