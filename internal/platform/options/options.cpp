/*
 * Reads command-line options into a map from name to value, and remembers where in the argument
 * memory each value stood so that it can be wiped later. Options must be defined before Parse, and
 * ScrubValues works on what the last Parse recorded. The free functions apply the same steps to
 * one process-wide set and turn the outcome into output and an exit status.
 */
#include "internal/platform/options/options.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "internal/platform/stream/stream.hpp"

namespace options {

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

std::string& FlagSet::String(std::string name, std::string value, std::string usage) {
  // Map entries do not move when others are added, so the returned reference stays good.
  auto [it, inserted] = options_.try_emplace(std::move(name), Option{std::move(value), std::move(usage), {}});
  if (!inserted) std::abort();  // a name defined twice is a programming error
  return it->second.value;
}

Outcome FlagSet::Parse(std::span<char* const> arguments) {
  // Forgets the places of an earlier run, whose arguments may be gone. The values are kept, not
  // set back to their defaults.
  for (auto& [name, option] : options_) option.sources.clear();
  size_t next = 0;
  while (next < arguments.size()) {
    char* const argument = arguments[next];
    const std::string_view text = argument;
    // Stops before counting the argument as read; "--" below is counted first and then stops.
    if (text.size() < 2 || text[0] != '-') break;
    ++next;
    if (text == "--") break;
    const size_t dashes = text[1] == '-' ? 2 : 1;
    const std::string_view rest = text.substr(dashes);
    if (rest[0] == '-' || rest[0] == '=') {  // not empty: "-" and "--" are handled above
      return {Status::kRejected, "bad flag syntax: " + std::string(text)};
    }
    const size_t equals = rest.find('=');
    // Without "=" equals is npos, and substr then takes the whole rest.
    const std::string_view name = rest.substr(0, equals);
    const auto found = options_.find(name);
    // Help is looked for only among unknown names, so an option defined as "h" or "help" takes
    // precedence.
    if (found == options_.end()) {
      if (name == "h" || name == "help") return {Status::kHelp, {}};
      return {Status::kRejected, "flag provided but not defined: -" + std::string(name)};
    }
    Option& option = found->second;
    std::span<char> source;
    if (equals != std::string_view::npos) {
      // For "--email=a=b", dashes is 2 and equals is 5, so the value starts at offset 8 and is
      // "a=b".
      const size_t offset = dashes + equals + 1;
      source = {argument + offset, text.size() - offset};
    } else {
      if (next == arguments.size()) return {Status::kRejected, "flag needs an argument: -" + std::string(name)};
      // Taken without looking at it, so a value may itself start with a dash.
      char* const value = arguments[next++];
      source = {value, std::strlen(value)};
    }
    // The text is copied, while the span still points into the caller's memory; wiping the span
    // therefore leaves the option's value intact.
    option.value.assign(source.data(), source.size());
    option.sources.push_back(source);
  }
  return {};
}

std::string FlagSet::OptionList() const {
  std::string list = "Usage of " + name_ + ":\n";
  for (const auto& [name, option] : options_) {
    list.append("  -").append(name).append(" string\n    \t").append(option.usage).append("\n");
  }
  return list;
}

void FlagSet::ScrubValues(std::string_view name) {
  const auto found = options_.find(name);
  if (found == options_.end()) return;
  // explicit_bzero: the compiler may not drop the stores as dead.
  for (const std::span<char> source : found->second.sources) explicit_bzero(source.data(), source.size());
}

namespace {

FlagSet& CommandLine() {
  // Created on first use, so options can be defined from static initialisers in other source
  // files.
  static FlagSet set("");
  return set;
}

}  // namespace

std::string& String(std::string name, std::string value, std::string usage) {
  return CommandLine().String(std::move(name), std::move(value), std::move(usage));
}

void Parse(int argc, char** argv) {
  FlagSet& set = CommandLine();
  // With argc at 0 the span is empty, and neither front() nor subspan(1) may be used on it.
  const std::span<char* const> vector(argv, argc > 0 ? static_cast<size_t>(argc) : 0);
  if (!vector.empty()) set.name_ = vector.front();
  const Outcome outcome = set.Parse(vector.empty() ? vector : vector.subspan(1));
  switch (outcome.status) {
    case Status::kAccepted:
      return;
    case Status::kHelp:
      stream::WriteAll(2, set.OptionList());
      std::exit(0);
    case Status::kRejected:
      stream::WriteAll(2, outcome.message + "\n");
      stream::WriteAll(2, set.OptionList());
      std::exit(2);
  }
}

void ScrubValues(std::string_view name) { CommandLine().ScrubValues(name); }

}  // namespace options
