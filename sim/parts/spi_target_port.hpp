// The target side of an SPI bus, as the serial port of a MEMS sensor or a serial flash has it:
// chip select (active low), clock, data in, data out. It turns pin edges into whole bytes for
// the device behind it and shifts the device's answer out, and it checks the bus timing that
// the device's datasheet asks for.
//
// Modes 0 and 3 only, as such devices support: MOSI is sampled on the SCK rising edge and
// MISO changes on the SCK falling edge. The idle level of SCK when CS falls tells the mode;
// in mode 0 the first bit is on MISO from the CS falling edge, in mode 3 from the first
// falling edge. A frame begins only on a CS falling edge: a CS line that was never high (held
// low from power-on) does not select the device.
//
// Edges are heard through the pins' listeners, so put the pins on their nets before the nets
// are driven: a level already present when a pin is connected is not an edge.
//
// A byte's clock and data may come whole (see core/frame.hpp): MOSI's character first, then
// SCK's, which must stop short of the byte's last rising edge (the exchange with the device is
// an event). The port judges them from their edges ahead and refuses them wherever the edges
// would give a record, so that every record comes at its own instant; it answers on MISO with
// a character of its own. It takes the edges into its state at its next event, or at a cut,
// which cuts all three lines: the rest of the byte then comes as edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/links.hpp"
#include "core/bounded_log.hpp"
#include "core/circuit.hpp"
#include "core/fault.hpp"
#include "core/frame.hpp"
#include "core/time.hpp"
#include "parts/violation.hpp"

namespace torval::sim::parts {

// Timing limits of a device's serial port, from its datasheet.
struct SpiTiming {
  Picos min_clock_period = ns(100);  // the inverse of the highest SCK frequency
  Picos data_setup = ns(5);          // MOSI stable before the SCK rising edge
  Picos data_hold = ns(15);          // MOSI stable after the SCK rising edge
  Picos select_setup = ns(5);        // CS falling edge to the first SCK edge
};

// One chip-select frame as the device saw it.
struct SpiFrame {
  Picos start = 0;
  std::optional<Picos> end;  // nothing while CS is still low
  int mode = -1;             // 0 or 3 from the SCK idle level at CS falling; -1 when neither
  std::vector<std::uint8_t> mosi;
  // What the device shifted out during each byte of `mosi`; nothing where MISO was released.
  std::vector<std::optional<std::uint8_t>> miso;
  unsigned dropped_bits = 0;  // bits of an unfinished byte when CS rose
};

// What SpiTargetPort is wired to (see core/links.hpp).
struct SpiTargetPortLinks {
  const Scheduler& clock_;
  Pin& cs_;
  Pin& sck_;
  Pin& mosi_;
  Pin& miso_;
};

class SpiTargetPort : private Unassigned<SpiTargetPortLinks>, private FrameListener, private FrameSource {
 public:
  using Byte = std::optional<std::uint8_t>;  // nothing: MISO released (high impedance)

  // The device's bus hook.
  struct Device {
    std::function<Byte()> select;                    // CS fell: the first byte to shift out
    std::function<Byte(std::uint8_t in)> exchange;   // a whole byte came in: the next byte out
    std::function<void(bool whole_bytes)> deselect;  // CS rose; false when a partial byte was dropped
  };

  static constexpr std::size_t kFramesKept = 1024;

  // Listens to `cs`, `sck` and `mosi` and drives `miso`; the pins belong to the device.
  SpiTargetPort(const Scheduler& clock, std::string part, const SpiTiming& timing, Pin& cs, Pin& sck, Pin& mosi,
                Pin& miso, Device device);
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  SpiTargetPort(const SpiTargetPort&) = default;
  SpiTargetPort& operator=(const SpiTargetPort&) = default;

  bool selected() const { return selected_; }
  // The latest frames, oldest first (at most kFramesKept).
  const std::deque<SpiFrame>& frames() const { return frames_; }
  const BoundedLog<PartViolation>& violations() const { return violations_; }
  void record(std::string what);

  // A dead output stage: MISO is never driven (a fault to inject).
  static constexpr FaultDeclaration kSilentFault{
      "silent", "MISO is never driven: the part leaves it floating", "whenever the part is selected"};
  void set_silent(bool silent);

  // Bytes whose clock came as a whole character.
  std::uint64_t whole_clocks() const { return whole_clocks_; }

 private:
  enum class Check : unsigned { ClockPeriod = 1, DataSetup = 2, DataHold = 4, SelectSetup = 8, LineFloating = 16 };

  // What the port keeps of the lines between edges. A byte offered whole is judged on a copy.
  struct Lines {
    Level sck = Level::Floating;
    unsigned bits = 0;  // bits of the current byte taken in
    std::uint8_t shift_in = 0;
    std::optional<Picos> last_sck_edge;
    std::optional<Picos> last_rise;
    std::optional<Picos> last_mosi_change;
    unsigned reported = 0;  // Check kinds already recorded in this frame
  };

  void on_cs(Level level);
  void on_sck(Level level);
  void on_mosi();
  void begin_frame();
  void end_frame();
  void rising_edge();
  void drive_bit();
  // The answer's bit that goes out once `bits` bits have come in (most significant first).
  bool out_bit(unsigned bits) const;

  // The timing checks at an edge at `t`; while `judging` a finding refuses the byte instead.
  void clock_edge(Lines& s, Picos t, bool judging);
  void mosi_changed(Lines& s, Picos t, bool judging);
  // Takes a bit in on a rising edge; true when it completes a byte.
  bool shift_in(Lines& s, Picos t, Level data, bool judging);
  // Records a timing violation once per frame for each kind.
  template <class What>
  void finding(Lines& s, Check kind, Picos t, bool judging, What what);

  // Whole bytes.
  bool takes_frame(const Pin& pin, const Frame& frame) override;
  void frame_started(const Pin& pin, const Frame& frame) override;
  void frame_cut(const Pin& pin, bool high) override;
  void frame_cut(bool high) override;
  bool judge_clock(const Frame& sck);
  bool holding() const { return sck_held_ || mosi_held_; }
  bool in_progress() const;
  // Before any edge of its own: the held edges up to now go into the state, or, while they
  // last, all three lines are cut.
  void catch_up();
  void take_held_edges(Picos until);
  void cut_all();
  Level held_mosi_at(Picos t) const;

  std::string part_;
  SpiTiming timing_;
  Device device_;

  Level cs_level_ = Level::Floating;
  bool stuck_low_reported_ = false;  // clocks while CS was held low without a falling edge
  bool selected_ = false;
  bool silent_ = false;
  Lines lines_;
  Byte out_;                      // byte being shifted out
  std::deque<SpiFrame> frames_;
  BoundedLog<PartViolation> violations_;

  // Characters held on SCK and MOSI, and the one this port put on MISO.
  Frame sck_frame_;
  Frame mosi_frame_;
  Frame miso_frame_;
  bool sck_held_ = false;
  bool mosi_held_ = false;
  bool miso_held_ = false;
  bool mosi_from_high_ = false;  // MOSI before its character
  Level mosi_level_ = Level::Floating;  // MOSI under a clock character without a data one
  bool judged_refused_ = false;
  // The lines after the clock character judged last (with the data held then), told apart
  // by its times; valid while that character is held, so that taking it in costs no replay.
  struct Judged {
    Lines lines;
    Picos at = 0, end = 0;
    std::size_t edges = 0;
  };
  Judged judged_;
  bool judged_valid_ = false;
  std::uint64_t whole_clocks_ = 0;
};

}  // namespace torval::sim::parts
