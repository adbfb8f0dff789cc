// Where the tests find the source tree's files (icons, scripts, the reference server).
#pragma once

#include <string>

namespace vantaglide::testing {

// The source tree, from VANTAGLIDE_SOURCE_DIR (which CTest sets); "." when unset.
std::string source_dir();

}  // namespace vantaglide::testing
