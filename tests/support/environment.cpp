#include "support/environment.h"

#ifdef _WIN32
#include <windows.h>

#include "util/wide.h"
#else
#include <stdlib.h>
#endif

#include "util/environment.h"

namespace vantaglide::testing {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(wide::from_utf8(name).c_str(),
                          value ? wide::from_utf8(*value).c_str() : nullptr);
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

ScopedEnvironment::ScopedEnvironment(std::map<std::string, std::optional<std::string>> variables) {
  for (auto& [name, value] : variables) {
    saved_[name] = environment_variable(name);
    set_variable(name, value);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (auto& [name, value] : saved_) set_variable(name, value);
}

}  // namespace vantaglide::testing
