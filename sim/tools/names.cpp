#include "names.hpp"

#include <array>
#include <cctype>
#include <type_traits>
#include <utility>

namespace torval::tools {

using sim::board::Fault;
using sim::board::Halt;

namespace {

constexpr std::array<std::pair<Halt::Kind, std::string_view>, 8> kHaltKinds{{
    {Halt::Kind::ErrorHandler, "error-handler"},
    {Halt::Kind::FaultHandler, "fault-handler"},
    {Halt::Kind::DefaultHandler, "default-handler"},
    {Halt::Kind::MainReturned, "main-returned"},
    {Halt::Kind::Lockup, "lockup"},
    {Halt::Kind::Stuck, "stuck"},
    {Halt::Kind::BadAccess, "bad-access"},
    {Halt::Kind::Breakpoint, "breakpoint"},
}};


template <typename Table>
std::string joined_names(const Table& table) {
  std::string all;
  for (const auto& [value, name] : table) all += (all.empty() ? "" : ", ") + std::string(name);
  return all;
}

template <typename Table, typename Value>
std::string_view name_in(const Table& table, Value v) {
  for (const auto& [value, name] : table)
    if (value == v) return name;
  return "unknown";
}

template <typename Table>
auto value_in(const Table& table, std::string_view n) -> std::optional<std::remove_cvref_t<decltype(table[0].first)>> {
  for (const auto& [value, name] : table)
    if (name == n) return value;
  return std::nullopt;
}

}  // namespace

std::string_view halt_kind_name(Halt::Kind kind) { return name_in(kHaltKinds, kind); }
std::optional<Halt::Kind> halt_kind_from(std::string_view name) { return value_in(kHaltKinds, name); }
std::string halt_kind_names() { return joined_names(kHaltKinds); }

// The board names its faults after the models' declarations.
std::string_view fault_name(Fault fault) {
  for (const auto& f : sim::board::faults())
    if (f.fault == fault) return f.name;
  return "unknown";
}

std::optional<Fault> fault_from(std::string_view name) {
  for (const auto& f : sim::board::faults())
    if (f.name == name) return f.fault;
  return std::nullopt;
}

std::string fault_names() {
  std::string all;
  for (const auto& f : sim::board::faults()) all += (all.empty() ? "" : ", ") + f.name;
  return all;
}

std::optional<char> keypad_key(std::string_view text) {
  if (text.size() != 1) return std::nullopt;
  const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (kKeypadKeys.find(key) == std::string_view::npos) return std::nullopt;
  return key;
}

std::optional<int> button_number(std::string_view name) {
  constexpr std::array<std::string_view, 5> kButtons{"B1", "BTN1", "BTN2", "BTN3", "BTN4"};
  for (std::size_t n = 0; n < kButtons.size(); ++n)
    if (name == kButtons[n]) return static_cast<int>(n);
  return std::nullopt;
}

std::string button_name(int n) { return n == 0 ? "B1" : "BTN" + std::to_string(n); }

}  // namespace torval::tools
