// HRESULTs of the Windows calls as HresultError: the code and the system's message for it.
// Windows build only.
#pragma once

#include <windows.h>

#include "video/hresult.h"

namespace vantaglide::video {

// The error for a failed call (FAILED(hr)).
HresultError hresult_error(HRESULT hr);

// UTF-16 text from a Windows call as UTF-8 (unpaired surrogates become U+FFFD).
std::string utf8_from_wide(const wchar_t* text, std::size_t length);

}  // namespace vantaglide::video
