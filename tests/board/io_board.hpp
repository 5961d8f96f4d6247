// Shared helpers for the checks of the pins, the character display, the keypad and the
// stepper on the real firmware image: a strict board booted to the main cycle, the board's
// pin labels, and recorders of what the firmware stores to the GPIO ports and of how the
// nets answer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.hpp"
#include "chip/gpio.hpp"
#include "core/bus.hpp"
#include "core/circuit.hpp"
#include "support/firmware_board.hpp"

namespace torval::test::io {

using namespace torval::sim;
using sim::board::Board;
using sim::board::BoardSettings;

using test::banner_sent;
using test::kBanner;
using test::kBootTimeout;
using test::to_ms;
// An ordinary pass lasts 20-28 ms, one with a key echo up to 16 ms more.
inline constexpr Picos kPassTimeout = ms(100);

// Tests run strict: a register no model implements stops the firmware where it touched it.
inline std::unique_ptr<Board> load_board() { return test::load_strict(); }

// Runs until the banner has gone out; the main cycle starts right after it.
inline void run_to_main_cycle(Board& board) {
  const bool sent = test::run_to_banner_within(board);
  ASSERT_FALSE(board.halt()) << board.halt()->why;
  ASSERT_TRUE(sent) << "no banner within " << to_ms(kBootTimeout) << " ms";
}

// A labelled pin of the board: the net carries the label.
struct LabelledPin {
  std::string_view label;
  char port;
  unsigned number;
};

inline constexpr LabelledPin kLabelledPins[] = {
    {"BTN1", 'A', 1},          {"USART_TX", 'A', 2},      {"USART_RX", 'A', 3},      {"BTN2", 'A', 4},
    {"KEYPAD_COL1", 'A', 8},   {"KEYPAD_COL2", 'A', 9},   {"KEYPAD_COL3", 'A', 10},  {"KEYPAD_COL4", 'A', 11},
    {"COIL_B", 'A', 12},       {"LCD_RS", 'A', 15},       {"BTN3", 'B', 0},          {"COIL_D", 'B', 2},
    {"LED4", 'B', 3},          {"LED2", 'B', 4},          {"LED3", 'B', 5},          {"FLASH_CS", 'B', 6},
    {"LEDS_BAR_LAT", 'B', 7},  {"LED1", 'B', 10},         {"KEYPAD_ROW1", 'B', 11},  {"KEYPAD_ROW2", 'B', 12},
    {"KEYPAD_ROW3", 'B', 13},  {"KEYPAD_ROW4", 'B', 14},  {"LEDS_BAR_SER", 'B', 15}, {"LEDS_BAR_SCK", 'C', 0},
    {"BTN4", 'C', 1},          {"INFRA", 'C', 3},         {"COIL_A", 'C', 5},        {"LCD_RW", 'C', 6},
    {"COIL_C", 'C', 7},        {"LCD_D4", 'C', 8},        {"LCD_D5", 'C', 9},        {"LCD_D6", 'C', 10},
    {"LCD_D7", 'C', 11},       {"ACC_CS", 'C', 12},       {"B1", 'C', 13},           {"LCD_E", 'D', 2},
};

// "PC8" for an unlabelled pin.
inline std::string pin_name(char port, unsigned number) { return std::string("P") + port + std::to_string(number); }

inline std::string label_of(char port, unsigned number) {
  for (const LabelledPin& p : kLabelledPins)
    if (p.port == port && p.number == number) return std::string(p.label);
  return pin_name(port, number);
}

// One store of the firmware to a GPIO port register.
struct PortStore {
  Picos time;
  char port;
  std::uint32_t offset;  // of the register within the port
  std::uint32_t value;   // as the register sees it (a half-word store is moved to its lanes)
};

// The pins an output store drives, as "LCD_D4=1" (several pins of one store joined by '+');
// "GPIOC.MODER" and the like for a configuration store.
inline std::string describe(const PortStore& s) {
  constexpr std::uint32_t kPinBits = 0xFFFF;
  constexpr unsigned kResetShift = 16;
  std::uint32_t set = 0;
  std::uint32_t reset = 0;
  if (s.offset == chip::gpio::BSRR) {
    set = s.value & kPinBits;
    reset = (s.value >> kResetShift) & ~set;
  } else if (s.offset == chip::gpio::BRR) {
    reset = s.value & kPinBits;
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "GPIO%c+0x%02X", s.port, static_cast<unsigned>(s.offset));
    return text;
  }
  std::string text;
  for (unsigned n = 0; n < chip::gpio::kPins; ++n) {
    const bool high = (set >> n) & 1u;
    const bool low = (reset >> n) & 1u;
    if (!high && !low) continue;
    if (!text.empty()) text += '+';
    text += label_of(s.port, n) + (high ? "=1" : "=0");
  }
  return text.empty() ? std::string("GPIO") + s.port + " store of no pin" : text;
}

// Every store to a GPIO port while recording. The record is shared with the bus observer,
// which the bus keeps for the board's lifetime.
class PortStoreLog {
 public:
  explicit PortStoreLog(Board& board) : state_(std::make_shared<State>()) {
    board.bus().watch([&board, state = state_](const Bus::Access& a) {
      constexpr std::uint32_t kPortsEnd = chip::gpio::kBase + chip::gpio::kStride * chip::gpio::kPorts;
      constexpr std::uint32_t kWordMask = ~std::uint32_t{3};
      constexpr unsigned kBitsPerByte = 8;
      if (!state->recording || !a.write || a.address < chip::gpio::kBase || a.address >= kPortsEnd) return;
      const std::uint32_t in_port = (a.address - chip::gpio::kBase) % chip::gpio::kStride;
      const auto port = static_cast<char>('A' + (a.address - chip::gpio::kBase) / chip::gpio::kStride);
      state->stores.push_back(
          {board.now(), port, in_port & kWordMask, a.value << ((in_port & ~kWordMask) * kBitsPerByte)});
    });
  }
  void start() {
    state_->stores.clear();
    state_->recording = true;
  }
  void stop() { state_->recording = false; }
  const std::vector<PortStore>& stores() const { return state_->stores; }

  std::vector<std::string> described() const {
    std::vector<std::string> out;
    for (const PortStore& s : stores()) out.push_back(describe(s));
    return out;
  }

 private:
  struct State {
    bool recording = false;
    std::vector<PortStore> stores;
  };
  std::shared_ptr<State> state_;
};

struct NetChange {
  Picos time;
  std::string net;
  Level level;
};

// Level changes of the named nets, from construction on.
class NetLog {
 public:
  NetLog(Board& board, std::vector<std::string> nets) : state_(std::make_shared<State>()) {
    state_->nets.insert(nets.begin(), nets.end());
    for (const std::string& n : nets) state_->start_levels.push_back({0, n, board.net_level(n)});
    board.circuit().on_any_change([&board, state = state_](const Net& net) {
      if (state->nets.count(net.name())) state->changes.push_back({board.now(), net.name(), net.level()});
    });
  }
  const std::vector<NetChange>& changes() const { return state_->changes; }
  std::size_t size() const { return state_->changes.size(); }
  // Level of a net once the first `count` recorded changes have happened.
  Level level_after(std::string_view net, std::size_t count) const {
    Level level = Level::Floating;
    for (const NetChange& c : state_->start_levels)
      if (c.net == net) level = c.level;
    for (std::size_t i = 0; i < count && i < state_->changes.size(); ++i)
      if (state_->changes[i].net == net) level = state_->changes[i].level;
    return level;
  }

 private:
  struct State {
    std::set<std::string, std::less<>> nets;
    std::vector<NetChange> start_levels;
    std::vector<NetChange> changes;
  };
  std::shared_ptr<State> state_;
};

}  // namespace torval::test::io
