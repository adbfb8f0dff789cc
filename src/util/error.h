// Errors as values: a context text with an optional cause, printed outermost first.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace vantaglide {

// What went wrong, in the coarse classes that callers branch on.
enum class ErrorKind {
  Other,
  NotFound,       // a file or resource that does not exist
  InvalidData,    // content that exists but does not have the expected form
  AlreadyExists,  // a file that was to be made new is already there
};

class Error {
 public:
  explicit Error(std::string context, ErrorKind kind = ErrorKind::Other)
      : context_(std::move(context)), kind_(kind) {}

  // Wraps this error as the cause of a new one with the given context; the kind is kept.
  [[nodiscard]] Error context(std::string outer) const&;
  [[nodiscard]] Error context(std::string outer) &&;

  ErrorKind kind() const { return kind_; }
  const std::string& text() const { return context_; }
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain, usually the system's own message.
  const Error& root_cause() const;

  // The whole chain, outermost first, joined by ": ".
  std::string message() const;

 private:
  std::string context_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

// An error is equal to a text when its whole chain prints as that text.
inline bool operator==(const Error& error, std::string_view text) {
  return error.message() == text;
}
std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string context, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error(std::move(context), kind));
}

}  // namespace vantaglide

// Errors print as their whole chain, so log lines can take them as they are.
template <>
struct fmt::formatter<vantaglide::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const vantaglide::Error& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
