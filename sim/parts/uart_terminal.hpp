// A terminal on a UART line: a receiver that decodes the line as a real one does, by timing
// alone. A start-bit edge from idle begins a frame; every bit is then sampled once at its
// centre, (k + 0.5) bit times after the edge, on the receiver's own baud rate. So a sender on
// another rate gives what a real terminal shows: wrong characters and framing errors.
//
// Per frame: the start bit must still be at the space level at its centre (else the edge was
// a glitch: "false start", nothing delivered); each configured stop bit must be at the mark
// level (else a framing error; the character is delivered all the same, flagged, unless every
// bit was space, which is a break and delivers nothing); parity is checked when configured.
//
// A character handed to the line whole (see core/frame.hpp) is judged from its edges at the
// same centres and delivered at the same instant; one the terminal could read differently
// from its edges (a glitch, an edge on a centre, a new start before the line is free) is
// left to come edge by edge.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/links.hpp"
#include "core/bounded_log.hpp"
#include "core/circuit.hpp"
#include "core/signal.hpp"
#include "core/time.hpp"

namespace torval::sim::parts {

enum class Parity { None, Even, Odd };

struct UartTerminalSettings {
  double baud = 38400.0;
  unsigned data_bits = 8;  // 5 to 9
  Parity parity = Parity::None;
  unsigned stop_bits = 1;  // 1 or 2; a receiver set to 2 demands both
  bool idle_high = true;   // mark level: high on a logic-level UART line
};

struct UartByte {
  Picos start;  // the start-bit edge
  Picos time;   // the last stop-bit sample, when the character was delivered
  std::uint16_t value;
  bool framing_error = false;
  bool parity_error = false;
};

struct UartError {
  enum class Kind { FalseStart, Framing, Parity, Break, Noise };
  Picos time;
  Kind kind;
  std::string what;
};

const char* to_string(UartError::Kind kind);

// What UartTerminal is wired to (see core/links.hpp).
struct UartTerminalLinks {
  Scheduler& clock_;
};

class UartTerminal : private FrameListener, private Unassigned<UartTerminalLinks> {
 public:
  // Throws std::invalid_argument for settings no UART has.
  explicit UartTerminal(Scheduler& clock, std::string name = "terminal", UartTerminalSettings settings = {});
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  UartTerminal(const UartTerminal&) = default;
  UartTerminal& operator=(const UartTerminal&) = default;

  Pin rx;

  const UartTerminalSettings& settings() const { return settings_; }
  // Delivered characters, errors included, as a terminal would print them: at least the
  // last TextTail::kDefaultWindow of them (text_total() counts all).
  const std::string& text() const { return text_.held(); }
  std::uint64_t text_total() const { return text_.total(); }
  // The latest characters and errors (see BoundedLog for the window and the totals).
  const BoundedLog<UartByte>& bytes() const { return bytes_; }
  const BoundedLog<UartError>& errors() const { return errors_; }
  bool receiving() const { return receiving_; }
  // Called for every delivered character (a console or a pseudo terminal).
  void on_byte(Signal<const UartByte&>::Slot callback) { delivered_.subscribe(std::move(callback)); }
  void clear();

 private:
  void on_line(Level level);
  void check_start();
  Picos sample_time(unsigned bit) const { return sample_time(frame_start_, bit); }
  Picos sample_time(Picos start, unsigned bit) const { return start + sample_offsets_[bit]; }
  unsigned frame_bits() const;
  // The marks (1) and spaces (0) at the centres of a whole character starting at `start`,
  // bit 0 the start bit; nothing when its edges could be read differently one by one.
  std::optional<std::uint32_t> judge(const Frame& frame, Picos start) const;
  bool takes_frame(const Pin& pin, const Frame& frame) override;
  void frame_started(const Pin& pin, const Frame& frame) override;
  void frame_cut(const Pin& pin, bool high) override;
  void finish_frame();
  void record(UartError::Kind kind, std::string what, Picos time);

  std::string name_;
  UartTerminalSettings settings_;
  // Centre of each bit of a frame from its start edge, worked out once for the settings, then
  // kNever.
  static constexpr Picos kNever = ~Picos{0};
  std::array<Picos, 1 + 9 + 1 + 2 + 1> sample_offsets_{};
  Level line_ = Level::Floating;
  bool receiving_ = false;
  Picos frame_start_ = 0;
  // Line changes since the frame's start edge. Bits are judged from them at their centres
  // when the frame ends, so a character costs two events (one when it comes whole), not one
  // per bit.
  std::vector<std::pair<Picos, Level>> edges_;
  // A character taken whole has its start bit known to hold at the centre: only its end is
  // scheduled, and its bits are judged from whole_frame_. Should it be cut before that
  // centre, the look at the centre is put back in the place of the event order it would
  // have had.
  bool whole_ = false;
  Frame whole_frame_;
  std::uint32_t whole_marks_ = 0;
  // The character judged last, told apart by its times, and its bits.
  struct Judged {
    Picos start = 0, end = 0, last_edge = 0;
    std::uint32_t marks = 0;
    bool operator==(const Judged&) const = default;
  };
  Judged judged_;
  std::uint64_t start_check_place_ = 0;
  Scheduler::EventId finish_event_ = 0;
  TextTail text_;
  BoundedLog<UartByte> bytes_;
  BoundedLog<UartError> errors_;
  Signal<const UartByte&> delivered_;
};

}  // namespace torval::sim::parts
