// The process's environment variables as UTF-8. On Windows the environment is UTF-16 and is
// read as such; elsewhere its bytes are taken as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantaglide {

// The variable's value when it is set and valid Unicode (valid UTF-8 here; on Windows valid
// UTF-16, so an unpaired surrogate makes it unset). An empty value is a value.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace vantaglide
