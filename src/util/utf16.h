// UTF-16 <-> UTF-8. Windows hands us text as UTF-16 (wchar_t is 16 bits there); everything
// else in the program is UTF-8, so the Windows sides convert at the edge with these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantaglide::utf16 {

// Text read from the system that must always give something (device names, arguments): an
// unpaired surrogate becomes U+FFFD, everything else converts exactly.
std::string to_utf8_lossy(std::u16string_view text);

// Text that is only usable when it is valid Unicode (environment values): nullopt when it holds
// an unpaired surrogate.
std::optional<std::string> to_utf8(std::u16string_view text);

// UTF-8 to UTF-16. Bytes that are not valid UTF-8 each become U+FFFD; our own text never has
// them, so this direction needs no failure.
std::u16string from_utf8(std::string_view text);

}  // namespace vantaglide::utf16
