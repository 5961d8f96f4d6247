// An SPI of the STM32F303 (SPI1 at 0x40013000 on this board) as a Motorola-format master.
//
// Frames go through the 32-bit TX and RX FIFOs with the data-packing rules of the data
// register, and every SCK and MOSI edge is put on the signals at the programmed rate, with
// MISO sampled on the sampling edge, so a trace of the pins is a real capture. A MISO line
// that nobody drives reads as 1: it floats, and on most boards it drifts high; taking 1
// keeps runs deterministic. Timing is taken from BR and the bus clock when a frame starts.
//
// When nothing watches the lines, a mode 0 frame of up to 8 bits goes whole (see
// core/frame.hpp): after its first bit, MOSI's changes and SCK's edges up to the last rising
// edge are offered as characters, and MISO's levels at the sampling edges are read ahead
// from what the target put on it. The last rising edge and the end of the frame stay events,
// so the flags change when they do edge by edge. A cut on any line sends the rest as edges.
//
// Not modelled: slave mode, the NSS pin (hardware NSS input and output), receive-only and
// bidirectional modes, TI frame format, CRC computation, I2S, DMA requests. Enabling one of
// them is recorded as a violation; setting I2SMOD is logged as unimplemented.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/links.hpp"
#include "chip/byte_fifo.hpp"
#include "chip/gated_register_block.hpp"
#include "core/pending_event.hpp"
#include "chip/signals.hpp"
#include "core/fault.hpp"
#include "core/time.hpp"

namespace torval::sim::chip {

namespace spi {
constexpr std::uint32_t kSpi1Base = 0x40013000;
constexpr std::uint32_t kSize = 0x400;
constexpr unsigned kSpi1Irq = 35;

constexpr std::uint32_t CR1 = 0x00;
constexpr std::uint32_t CR2 = 0x04;
constexpr std::uint32_t SR = 0x08;
constexpr std::uint32_t DR = 0x0C;
constexpr std::uint32_t CRCPR = 0x10;
constexpr std::uint32_t RXCRCR = 0x14;
constexpr std::uint32_t TXCRCR = 0x18;
constexpr std::uint32_t I2SCFGR = 0x1C;
constexpr std::uint32_t I2SPR = 0x20;

namespace cr1 {
constexpr std::uint32_t CPHA = 1u << 0;
constexpr std::uint32_t CPOL = 1u << 1;
constexpr std::uint32_t MSTR = 1u << 2;
constexpr std::uint32_t BR = 0x7u << 3;
constexpr unsigned BR_SHIFT = 3;
constexpr std::uint32_t SPE = 1u << 6;
constexpr std::uint32_t LSBFIRST = 1u << 7;
constexpr std::uint32_t SSI = 1u << 8;
constexpr std::uint32_t SSM = 1u << 9;
constexpr std::uint32_t RXONLY = 1u << 10;
constexpr std::uint32_t CRCL = 1u << 11;
constexpr std::uint32_t CRCNEXT = 1u << 12;
constexpr std::uint32_t CRCEN = 1u << 13;
constexpr std::uint32_t BIDIOE = 1u << 14;
constexpr std::uint32_t BIDIMODE = 1u << 15;
}  // namespace cr1

namespace cr2 {
constexpr std::uint32_t RXDMAEN = 1u << 0;
constexpr std::uint32_t TXDMAEN = 1u << 1;
constexpr std::uint32_t SSOE = 1u << 2;
constexpr std::uint32_t NSSP = 1u << 3;
constexpr std::uint32_t FRF = 1u << 4;
constexpr std::uint32_t ERRIE = 1u << 5;
constexpr std::uint32_t RXNEIE = 1u << 6;
constexpr std::uint32_t TXEIE = 1u << 7;
constexpr std::uint32_t DS = 0xFu << 8;
constexpr unsigned DS_SHIFT = 8;
constexpr std::uint32_t FRXTH = 1u << 12;
constexpr std::uint32_t LDMA_RX = 1u << 13;
constexpr std::uint32_t LDMA_TX = 1u << 14;
constexpr std::uint32_t kReset = 0x7u << DS_SHIFT;  // 8-bit frames
}  // namespace cr2

namespace sr {
constexpr std::uint32_t RXNE = 1u << 0;
constexpr std::uint32_t TXE = 1u << 1;
constexpr std::uint32_t CHSIDE = 1u << 2;
constexpr std::uint32_t UDR = 1u << 3;
constexpr std::uint32_t CRCERR = 1u << 4;
constexpr std::uint32_t MODF = 1u << 5;
constexpr std::uint32_t OVR = 1u << 6;
constexpr std::uint32_t BSY = 1u << 7;
constexpr std::uint32_t FRE = 1u << 8;
constexpr std::uint32_t FRLVL = 0x3u << 9;
constexpr unsigned FRLVL_SHIFT = 9;
constexpr std::uint32_t FTLVL = 0x3u << 11;
constexpr unsigned FTLVL_SHIFT = 11;
constexpr std::uint32_t kReset = TXE;
}  // namespace sr

namespace i2scfgr {
constexpr std::uint32_t I2SMOD = 1u << 11;
}  // namespace i2scfgr

// Which SPI this is: its registers are the same for every instance.
struct Instance {
  std::string name;
  ClockTree::Gate gate;
  std::uint64_t (ClockTree::*bus_hz)() const;
};

inline Instance spi1() { return {"SPI1", ClockTree::Gate::SPI1, &ClockTree::pclk2_hz}; }
}  // namespace spi

// What Spi is wired to (see core/links.hpp).
struct SpiLinks {
  Scheduler& scheduler_;
  ClockTree& clocks_;
  AfOutput& sck_;
  AfOutput& mosi_;
  AfInput& miso_;
  IrqLine& irq_;
};

class Spi : public GatedRegisterBlock, private Unassigned<SpiLinks> {
  using SpiLinks::clocks_;  // not the register gate's (const) one
 public:
  // `irq` is held active while an enabled interrupt flag is set. The model listens to `clocks` and
  // the signals, so they must outlive it.
  Spi(const spi::Instance& instance, Scheduler& scheduler, ClockTree& clocks, AfOutput& sck, AfOutput& mosi,
      AfInput& miso, IrqLine& irq);

  // Remembers the width of a read: the data register pops one or two frames by it.
  bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;

  // Back to the reset state (RCC peripheral reset): registers, FIFOs and the frame on the wire.
  void reset();

  // Serial clock the current BR and bus clock give (0 with the bus clock stopped).
  double sck_hz() const;
  // SPI mode 0..3: CPOL * 2 + CPHA.
  unsigned mode() const;
  unsigned frame_bits() const;
  std::uint64_t frames_exchanged() const { return frames_exchanged_; }
  // Frames whose clock went out as a whole character.
  std::uint64_t frames_whole() const { return frames_whole_; }
  unsigned tx_fifo_bytes() const { return tx_fifo_.size(); }
  unsigned rx_fifo_bytes() const { return rx_fifo_.size(); }
  bool busy() const;

  // Fault: NSS pulled low in master mode. MODF sets, SPE and MSTR clear.
  void inject_mode_fault();
  // Fault: NSS held low. A master meets a mode fault now, and again each time it is
  // enabled as master while it stays low (a reset does not lift it: it is outside the chip).
  static constexpr FaultDeclaration kModeFault{
      "mode-fault", "NSS held low: a master meets a mode fault (MODF)", "now, and whenever it is enabled as master"};
  void set_nss_held_low(bool on);
  // Fault: the next frame that arrives finds no room and sets OVR.
  void set_overrun_on_next_frame(bool on) { force_overrun_ = on; }

 private:
  // The serial clock of one frame, fixed when the frame starts.
  struct FrameClock {
    std::uint64_t prescaler;
    std::uint64_t bus_hz;
    Picos after_half_periods(unsigned half_periods) const;
  };

  std::uint32_t& value_of(std::uint32_t offset) { return reg(offset).value; }
  bool cr1_has(std::uint32_t bits) const { return (peek(spi::CR1) & bits) == bits; }
  bool cr2_has(std::uint32_t bits) const { return (peek(spi::CR2) & bits) == bits; }
  std::uint64_t bus_hz() const;
  unsigned bytes_per_frame() const { return frame_bits() > 8 ? 2 : 1; }
  std::uint32_t status() const;
  void violation(std::string what);

  void declare_registers();
  void write_cr1(Reg& r, std::uint32_t written, std::uint32_t lanes);
  void write_cr2(Reg& r, std::uint32_t written, std::uint32_t lanes);
  void write_dr(std::uint32_t written, std::uint32_t lanes);
  std::uint32_t read_dr();
  std::uint32_t read_sr();
  void report_unmodelled_on_enable();

  void mode_fault();
  void update_outputs();
  void on_clock_change();

  // Frames on the wire.
  bool frame_ready() const;
  void start_frame();
  void on_tick();
  void schedule_tick();
  // Place in the data word of the frame's i-th bit on the wire.
  unsigned wire_bit(unsigned i) const { return lsb_first_ ? i : bits_ - 1 - i; }
  bool send_whole();
  void continue_as_edges();
  void end_frame();
  void abort_frame();
  void receive(std::uint16_t word);

  void update_irq();

  spi::Instance instance_;

  ByteFifo tx_fifo_;
  ByteFifo rx_fifo_;
  bool modf_ = false;
  bool ovr_ = false;
  bool crcerr_ = false;
  bool modf_clear_armed_ = false;  // SR accessed while MODF: the next CR1 write clears it
  bool ovr_clear_armed_ = false;   // DR read while OVR: the next SR read clears it
  bool force_overrun_ = false;
  bool nss_held_low_ = false;
  unsigned read_size_ = 4;
  std::uint32_t read_offset_ = 0;

  bool in_frame_ = false;
  bool in_gap_ = false;  // the NSS pulse between frames
  unsigned bits_ = 8;
  bool lsb_first_ = false;
  bool cpol_ = false;
  bool cpha_ = false;
  std::uint16_t tx_word_ = 0;
  std::uint16_t rx_word_ = 0;
  unsigned tick_ = 0;
  Picos frame_start_ = 0;
  FrameClock frame_clock_{};
  bool whole_ = false;  // the frame's clock is on the line as a character
  bool offering_ = false;
  PendingEvent event_{scheduler_};
  std::uint64_t frames_exchanged_ = 0;
  std::uint64_t frames_whole_ = 0;
};

}  // namespace torval::sim::chip
