// A failed Windows call as the platform seams of the video code report it: the HRESULT, which
// the capture and encoder logic branch on (a timeout, a lost duplication, a transform that
// wants more input), and the system's message for it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "util/error.h"

namespace vantaglide::video {

struct HresultError {
  std::uint32_t code = 0;  // the HRESULT's bits, e.g. 0x887A0026
  std::string message;     // the system's text for it, without a trailing full stop

  // "<message> (0x887A0026)", for error chains and log lines.
  Error error() const;
};

template <class T>
using HrResult = std::expected<T, HresultError>;

inline std::unexpected<HresultError> hr_fail(std::uint32_t code, std::string message) {
  return std::unexpected<HresultError>(HresultError{code, std::move(message)});
}

// True when `result` failed with exactly `code`.
template <class T>
bool failed_with(const HrResult<T>& result, std::uint32_t code) {
  return !result && result.error().code == code;
}

}  // namespace vantaglide::video
