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

class SpiTargetPort : private Unassigned<SpiTargetPortLinks> {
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

 private:
  enum class Check : unsigned { ClockPeriod = 1, DataSetup = 2, DataHold = 4, SelectSetup = 8, LineFloating = 16 };

  void on_cs(Level level);
  void on_sck(Level level);
  void on_mosi();
  void begin_frame();
  void end_frame();
  void rising_edge();
  void falling_edge();
  void check_clock_edge();
  void drive_bit();
  // Records a timing violation once per frame for each kind.
  void record_once(Check kind, std::string what);

  std::string part_;
  SpiTiming timing_;
  Device device_;

  Level cs_level_ = Level::Floating;
  Level sck_level_ = Level::Floating;
  bool stuck_low_reported_ = false;  // clocks while CS was held low without a falling edge
  bool selected_ = false;
  bool silent_ = false;
  unsigned bits_ = 0;             // bits of the current byte taken in
  std::uint8_t shift_in_ = 0;
  Byte out_;                      // byte being shifted out
  std::optional<Picos> last_sck_edge_;
  std::optional<Picos> last_rise_;
  std::optional<Picos> last_mosi_change_;
  unsigned reported_ = 0;         // Check kinds already recorded in this frame
  std::deque<SpiFrame> frames_;
  BoundedLog<PartViolation> violations_;
};

}  // namespace torval::sim::parts
