#include "parts/keypad.hpp"

#include <algorithm>
#include <stdexcept>

namespace torval::sim::parts {

Keypad::Keypad(Circuit& circuit, const std::array<std::string, kRows>& row_nets,
               const std::array<std::string, kColumns>& column_nets, std::string_view layout) {
  constexpr char kRowSeparator = '/';
  int rows = 0;
  std::size_t from = 0;
  while (from <= layout.size()) {
    const std::size_t to = std::min(layout.find(kRowSeparator, from), layout.size());
    if (to - from != kColumns) break;
    keys_ += layout.substr(from, kColumns);
    ++rows;
    from = to + 1;
  }
  if (rows != kRows || from <= layout.size())
    throw std::invalid_argument("keypad layout must be four rows of four keys: " + std::string(layout));
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (keys_.find(keys_[i]) != i) throw std::invalid_argument(std::string("keypad layout repeats key ") + keys_[i]);

  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      const char key = keys_[r * kColumns + c];
      switches_[r * kColumns + c] = std::make_unique<Switch>(circuit.net(row_nets[r]), circuit.net(column_nets[c]),
                                                             std::string("key ") + key);
    }
}

int Keypad::index_of(char key) const {
  const auto at = keys_.find(key);
  if (at == std::string::npos) throw std::invalid_argument(std::string("the keypad has no key ") + key);
  return static_cast<int>(at);
}

void Keypad::press(char key) { set(key, true); }
void Keypad::release(char key) { set(key, false); }
void Keypad::set(char key, bool pressed) { switches_[index_of(key)]->set(pressed); }
bool Keypad::is_pressed(char key) const { return switches_[index_of(key)]->closed(); }

void Keypad::release_all() {
  for (auto& key : switches_) key->set(false);
}

std::string Keypad::pressed() const {
  std::string held;
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (switches_[i]->closed()) held += keys_[i];
  return held;
}

}  // namespace torval::sim::parts
