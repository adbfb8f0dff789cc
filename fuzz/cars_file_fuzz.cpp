// cars.txt as anyone with access to the data folder may have left it: loaded, then saved and
// loaded again to the same list.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "app/allow_list.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vantaglide::fuzz::ScratchFolder scratch("cars");
  const auto& folder = scratch.path();
  const auto file = folder / "cars.txt";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto list = vantaglide::app::AllowList::load(file);
  if (!list) return 0;
  list->save();
  auto again = vantaglide::app::AllowList::load(file);
  if (!again || again->cars() != list->cars()) __builtin_trap();
  for (const auto& car : list->cars()) {
    if (again->input_allowed(car, false) != list->input_allowed(car, false)) __builtin_trap();
  }
  return 0;
}
