// Environment variables set by tests the way the program reads them: UTF-8 text, on Windows
// through the wide calls that environment_variable() uses.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vantaglide::testing {

// Sets `name` to `value`, or removes it for nullopt.
void set_variable(const std::string& name, const std::optional<std::string>& value);

// Sets variables for one scope and restores what they were (set or not) at its end.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::map<std::string, std::optional<std::string>> variables);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vantaglide::testing
