// Any data source name: splitting it, reading its option text and its
// settings must never fault; a pragma list never grows beyond the pairs read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/platform/sqlite/dsn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view dsn(reinterpret_cast<const char*>(data), size);
  const sqlite::SplitName name = sqlite::Split(dsn);
  auto [query, err] = sqlite::ReadQuery(name.option_text);
  if (err) return 0;
  (void)sqlite::ChooseVfs(query);
  auto [settings, settings_err] = sqlite::ReadSettings(query);
  if (!settings_err && settings.pragmas.size() > query.size()) __builtin_trap();
  return 0;
}
