#include "support/source_tree.h"

#include <cstdlib>

namespace vantaglide::testing {

std::string source_dir() {
  const char* path = std::getenv("VANTAGLIDE_SOURCE_DIR");
  return path != nullptr ? path : ".";
}

}  // namespace vantaglide::testing
