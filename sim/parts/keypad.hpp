// A 4x4 matrix keypad: sixteen key switches, each joining one row net to one column net.
//
// The keypad has no pins of its own; a pressed key is a closed switch between the nets, so
// whatever drives and senses the matrix sees the real electrical result, including the short
// between two driven columns when two keys of one row are held.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "core/owned.hpp"
#include "core/circuit.hpp"

namespace torval::sim::parts {

class Keypad {
 public:
  static constexpr int kRows = 4;
  static constexpr int kColumns = 4;
  // Rows top to bottom, separated by '/'; characters left to right within a row.
  static constexpr std::string_view kDefaultLayout = "123A/456B/789C/*0#D";

  // Throws std::invalid_argument when the layout is not four rows of four distinct keys.
  Keypad(Circuit& circuit, const std::array<std::string, kRows>& row_nets,
         const std::array<std::string, kColumns>& column_nets, std::string_view layout = kDefaultLayout);
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Keypad(const Keypad&) = default;
  Keypad& operator=(const Keypad&) = default;

  // Throw std::invalid_argument for a key the layout does not have.
  void press(char key);
  void release(char key);
  void set(char key, bool pressed);
  bool is_pressed(char key) const;
  void release_all();
  // The keys held, in layout order.
  std::string pressed() const;

 private:
  int index_of(char key) const;

  std::string keys_;  // row by row
  std::array<Owned<Switch>, kRows * kColumns> switches_;
};

}  // namespace torval::sim::parts
