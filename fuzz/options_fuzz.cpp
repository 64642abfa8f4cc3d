// Any argument vector: the input's bytes split at NUL bytes, one argument
// each. Parsing, the option list and scrubbing must never fault, and
// scrubbing touches only bytes of the arguments themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/platform/options/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> storage(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      storage.emplace_back();
    } else {
      storage.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<char*> arguments;
  for (std::string& argument : storage) arguments.push_back(argument.data());

  options::FlagSet flags("drevik");
  std::string& email = flags.String("email", "", "Email/Username for the new user");
  std::string& password = flags.String("password", "", "Password for the new user");
  const options::Outcome outcome = flags.Parse(arguments);
  if (outcome.status == options::Status::kRejected && outcome.message.empty()) __builtin_trap();
  const std::string list = flags.OptionList();
  const std::string kept = password;
  flags.ScrubValues("password");
  if (password != kept) __builtin_trap();  // scrubbing leaves stored values alone
  (void)email;
  (void)list;
  return 0;
}
