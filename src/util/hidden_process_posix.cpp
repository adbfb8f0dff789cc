#include "util/hidden_process.h"

namespace vantaglide::process {

std::unique_ptr<ProcessRunner> system_process_runner(const wchar_t*) { return nullptr; }

}  // namespace vantaglide::process
