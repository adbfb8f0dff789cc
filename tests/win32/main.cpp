// The Windows layer's test program. Run with --print-startup it is instead the child that the
// start-up tests launch: it prints what the program's own start-up code made of its command
// line and environment, one "name: value" line each, in UTF-8.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/windows_command_line.h"
#include "util/environment.h"

namespace {

void write_line(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

int print_startup() {
  for (const auto& arg : vantaglide::app::process_arguments()) write_line("arg: " + arg);
  for (const char* name : {"VANTAGLIDE_URL", "VANTAGLIDE_DATA"}) {
    const auto value = vantaglide::environment_variable(name);
    write_line(std::string(name) + ": " + (value ? *value : "(unset)"));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = vantaglide::app::process_arguments();
  if (args.size() > 1 && args[1] == "--print-startup") return print_startup();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
