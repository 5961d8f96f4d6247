// The sending half of a terminal on a UART line: queued bytes go out bit by bit on its TX pin
// (start bit, data bits LSB first, optional parity, stop bits) at the terminal's rate, one
// frame straight after the other, as a typist's terminal or a pasted file sends them. When
// nothing on the line needs the edges one by one, a character is handed over whole (see
// core/frame.hpp); the rest of it goes as edges if the line is cut.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "core/links.hpp"
#include "core/circuit.hpp"
#include "core/pending_event.hpp"
#include "core/time.hpp"
#include "parts/uart_terminal.hpp"

namespace torval::sim::parts {

// What UartSender is wired to (see core/links.hpp).
struct UartSenderLinks {
  Scheduler& clock_;
  Pin& tx_;
};

class UartSender : private FrameSource, private Unassigned<UartSenderLinks> {
 public:
  // Drives `tx` to the mark level at once. `tx` must outlive the sender.
  UartSender(Scheduler& clock, Pin& tx, UartTerminalSettings settings = {});
  ~UartSender();
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  UartSender(const UartSender&) = default;
  UartSender& operator=(const UartSender&) = default;

  void send(std::string_view bytes);
  // Bytes queued or on the line.
  std::size_t pending() const { return queue_.size() + (sending_ ? 1 : 0); }
  std::uint64_t bytes_sent() const { return sent_; }

 private:
  void start_next();
  bool send_whole();
  void frame_cut(bool high) override;
  void step_bit();
  void next_bit();
  Picos bit_time() const;

  UartTerminalSettings settings_;
  std::deque<std::uint8_t> queue_;
  bool sending_ = false;
  std::uint16_t frame_ = 0;  // bits after the start bit, LSB first
  unsigned bits_left_ = 0;
  Picos frame_start_ = 0;
  unsigned bit_index_ = 0;
  std::uint16_t whole_bits_ = 0;  // the frame's bits while it is on the line whole
  bool sending_whole_ = false;
  PendingEvent event_{clock_};
  std::uint64_t sent_ = 0;
};

}  // namespace torval::sim::parts
