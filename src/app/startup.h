// The program's entry: maintenance runs (help, installer hooks, subcommands) and the
// agent's start sequence.
#pragma once

#include <string>
#include <vector>

namespace vantaglide::app {

// Runs the program with its arguments (program name first) and returns the exit status.
int run_program(std::vector<std::string> args);

}  // namespace vantaglide::app
