#include "desktop/hidden_process.h"

namespace vantaglide::desktop {

std::unique_ptr<ProcessRunner> system_process_runner() { return nullptr; }

}  // namespace vantaglide::desktop
