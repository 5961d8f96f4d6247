// A USART of the STM32F303 (USART2 at 0x40004400 on this board) in asynchronous mode.
//
// The transmitter puts every bit on the TX signal at the programmed rate: the idle
// character that follows an enable, then start, data, parity and stop bits per character,
// so a logic analyser on the pin sees the real waveform. When nothing on the line needs the
// edges one by one, a data character is handed to it whole (see core/frame.hpp); the flags
// change at the same instants either way, since only the edges in between are left out. The
// receiver samples the line at bit centres, so it takes a whole character from the start edge
// alone when no other edge of it could be seen differently. The receiver decodes the RX
// signal from its edges. Timing is taken from BRR and the kernel clock when a character
// starts, so a clock change affects the characters that start after it.
//
// Not modelled: synchronous (clock output), LIN, smartcard, IrDA, half-duplex, hardware
// flow control, driver enable, auto baud rate, multiprocessor mute mode, receiver time-out
// and idle-line detection, noise detection, wake-up from Stop, pin swap, DMA requests.
// Setting one of them is logged as unimplemented so a run never silently relies on it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/links.hpp"
#include "chip/gated_register_block.hpp"
#include "core/pending_event.hpp"
#include "chip/signals.hpp"
#include "chip/usart_frame.hpp"
#include "core/fault.hpp"
#include "core/time.hpp"

namespace torval::sim::chip {

namespace usart {
constexpr std::uint32_t kUsart2Base = 0x40004400;
constexpr std::uint32_t kSize = 0x400;
constexpr unsigned kUsart2Irq = 38;

constexpr std::uint32_t CR1 = 0x00;
constexpr std::uint32_t CR2 = 0x04;
constexpr std::uint32_t CR3 = 0x08;
constexpr std::uint32_t BRR = 0x0C;
constexpr std::uint32_t GTPR = 0x10;
constexpr std::uint32_t RTOR = 0x14;
constexpr std::uint32_t RQR = 0x18;
constexpr std::uint32_t ISR = 0x1C;
constexpr std::uint32_t ICR = 0x20;
constexpr std::uint32_t RDR = 0x24;
constexpr std::uint32_t TDR = 0x28;

namespace cr1 {
constexpr std::uint32_t UE = 1u << 0;
constexpr std::uint32_t UESM = 1u << 1;
constexpr std::uint32_t RE = 1u << 2;
constexpr std::uint32_t TE = 1u << 3;
constexpr std::uint32_t IDLEIE = 1u << 4;
constexpr std::uint32_t RXNEIE = 1u << 5;
constexpr std::uint32_t TCIE = 1u << 6;
constexpr std::uint32_t TXEIE = 1u << 7;
constexpr std::uint32_t PEIE = 1u << 8;
constexpr std::uint32_t PS = 1u << 9;
constexpr std::uint32_t PCE = 1u << 10;
constexpr std::uint32_t WAKE = 1u << 11;
constexpr std::uint32_t M0 = 1u << 12;
constexpr std::uint32_t MME = 1u << 13;
constexpr std::uint32_t CMIE = 1u << 14;
constexpr std::uint32_t OVER8 = 1u << 15;
constexpr std::uint32_t DEDT = 0x1Fu << 16;
constexpr std::uint32_t DEAT = 0x1Fu << 21;
constexpr std::uint32_t RTOIE = 1u << 26;
constexpr std::uint32_t EOBIE = 1u << 27;
constexpr std::uint32_t M1 = 1u << 28;
}  // namespace cr1

namespace cr2 {
constexpr std::uint32_t ADDM7 = 1u << 4;
constexpr std::uint32_t LBDL = 1u << 5;
constexpr std::uint32_t LBDIE = 1u << 6;
constexpr std::uint32_t LBCL = 1u << 8;
constexpr std::uint32_t CPHA = 1u << 9;
constexpr std::uint32_t CPOL = 1u << 10;
constexpr std::uint32_t CLKEN = 1u << 11;
constexpr std::uint32_t STOP = 0x3u << 12;
constexpr unsigned STOP_SHIFT = 12;
constexpr std::uint32_t LINEN = 1u << 14;
constexpr std::uint32_t SWAP = 1u << 15;
constexpr std::uint32_t RXINV = 1u << 16;
constexpr std::uint32_t TXINV = 1u << 17;
constexpr std::uint32_t DATAINV = 1u << 18;
constexpr std::uint32_t MSBFIRST = 1u << 19;
constexpr std::uint32_t ABREN = 1u << 20;
constexpr std::uint32_t ABRMOD = 0x3u << 21;
constexpr std::uint32_t RTOEN = 1u << 23;
constexpr std::uint32_t ADD = 0xFFu << 24;
}  // namespace cr2

namespace cr3 {
constexpr std::uint32_t EIE = 1u << 0;
constexpr std::uint32_t IREN = 1u << 1;
constexpr std::uint32_t IRLP = 1u << 2;
constexpr std::uint32_t HDSEL = 1u << 3;
constexpr std::uint32_t NACK = 1u << 4;
constexpr std::uint32_t SCEN = 1u << 5;
constexpr std::uint32_t DMAR = 1u << 6;
constexpr std::uint32_t DMAT = 1u << 7;
constexpr std::uint32_t RTSE = 1u << 8;
constexpr std::uint32_t CTSE = 1u << 9;
constexpr std::uint32_t CTSIE = 1u << 10;
constexpr std::uint32_t ONEBIT = 1u << 11;
constexpr std::uint32_t OVRDIS = 1u << 12;
constexpr std::uint32_t DDRE = 1u << 13;
constexpr std::uint32_t DEM = 1u << 14;
constexpr std::uint32_t DEP = 1u << 15;
constexpr std::uint32_t SCARCNT = 0x7u << 17;
constexpr std::uint32_t WUS = 0x3u << 20;
constexpr std::uint32_t WUFIE = 1u << 22;
}  // namespace cr3

namespace rqr {
constexpr std::uint32_t ABRRQ = 1u << 0;
constexpr std::uint32_t SBKRQ = 1u << 1;
constexpr std::uint32_t MMRQ = 1u << 2;
constexpr std::uint32_t RXFRQ = 1u << 3;
constexpr std::uint32_t TXFRQ = 1u << 4;
}  // namespace rqr

// ISR flags; ICR clear bits sit at the same positions as the flags they clear.
namespace isr {
constexpr std::uint32_t PE = 1u << 0;
constexpr std::uint32_t FE = 1u << 1;
constexpr std::uint32_t NF = 1u << 2;
constexpr std::uint32_t ORE = 1u << 3;
constexpr std::uint32_t IDLE = 1u << 4;
constexpr std::uint32_t RXNE = 1u << 5;
constexpr std::uint32_t TC = 1u << 6;
constexpr std::uint32_t TXE = 1u << 7;
constexpr std::uint32_t LBDF = 1u << 8;
constexpr std::uint32_t CTSIF = 1u << 9;
constexpr std::uint32_t CTS = 1u << 10;
constexpr std::uint32_t RTOF = 1u << 11;
constexpr std::uint32_t EOBF = 1u << 12;
constexpr std::uint32_t ABRE = 1u << 14;
constexpr std::uint32_t ABRF = 1u << 15;
constexpr std::uint32_t BUSY = 1u << 16;
constexpr std::uint32_t CMF = 1u << 17;
constexpr std::uint32_t SBKF = 1u << 18;
constexpr std::uint32_t RWU = 1u << 19;
constexpr std::uint32_t WUF = 1u << 20;
constexpr std::uint32_t TEACK = 1u << 21;
constexpr std::uint32_t REACK = 1u << 22;
constexpr std::uint32_t kReset = TXE | TC;
}  // namespace isr

// Which USART this is: its registers are the same for every instance.
struct Instance {
  std::string name;
  ClockTree::Gate gate;
  std::uint64_t (ClockTree::*kernel_hz)() const;
};

inline Instance usart2() { return {"USART2", ClockTree::Gate::USART2, &ClockTree::usart2_hz}; }
}  // namespace usart

// What Usart is wired to (see core/links.hpp).
struct UsartLinks {
  Scheduler& scheduler_;
  ClockTree& clocks_;
  AfOutput& tx_;
  AfInput& rx_;
  IrqLine& irq_;
};

class Usart : public GatedRegisterBlock, private Unassigned<UsartLinks> {
  using UsartLinks::clocks_;  // not the register gate's (const) one
 public:
  // `irq` is held active while an enabled interrupt flag is set. The model listens to `clocks` and
  // the signals, so they must outlive it.
  Usart(const usart::Instance& instance, Scheduler& scheduler, ClockTree& clocks, AfOutput& tx, AfInput& rx,
        IrqLine& irq);

  // Back to the reset state (RCC peripheral reset): registers, line and transfers.
  void reset();

  // USARTDIV as BRR and OVER8 give it (0 when BRR is 0).
  std::uint32_t divisor() const;
  // Line rate from the current kernel clock, in bits per second (0 when it cannot run).
  double baud() const;
  // One bit on the line, rounded down to a picosecond (0 when it cannot run).
  Picos bit_time() const;
  // Data characters whose last stop bit has left the pin.
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  std::uint64_t bytes_received() const { return bytes_received_; }
  // Receive errors as the ISR flags them: characters lost to an unread RDR, bad stop bits, bad parity.
  struct ReceiveErrors {
    std::uint64_t overruns = 0, framing = 0, parity = 0;
  };
  const ReceiveErrors& receive_errors() const { return receive_errors_; }
  bool transmitting() const { return tx_state_ == TxState::Sending; }

  // Fault: the transmitter and receiver never acknowledge their enable (TEACK and REACK
  // stay 0), as when the kernel clock is not really running.
  static constexpr FaultDeclaration kEnableAckStuckFault{
      "enable-ack-stuck", "TEACK and REACK stay 0 after TE and RE are set", "when the transmitter or receiver is enabled"};
  void set_enable_ack_stuck(bool stuck) { ack_stuck_ = stuck; }

 private:
  enum class TxState { Released, Idle, Sending };
  enum class FrameKind { Idle, Data, Break };

  // The rate a character is sent or received at, fixed when the character starts.
  struct BitClock {
    std::uint64_t divisor;
    std::uint64_t half_bits_per_divisor_second;  // kernel Hz times 2, or 4 with OVER8
    Picos after_half_bits(unsigned half_bits) const;
  };

  // What the transmitter's characters look like at the current settings: their format, rate and
  // where each bit begins. Worked out again only when a setting it depends on changes, so a
  // character costs no divisions.
  struct TxPlan {
    std::uint64_t kernel_hz = 0;
    std::uint32_t cr1 = 0, cr2 = 0, brr = 0;  // the bits of each it was worked out from
    BitClock clock{};
    CharacterFormat format{};
    CharacterTiming timing{};
  };

  std::uint32_t& value_of(std::uint32_t offset) { return reg(offset).value; }
  std::uint32_t value_at(std::uint32_t offset) const { return peek(offset); }
  bool cr1_has(std::uint32_t bits) const { return (value_at(usart::CR1) & bits) == bits; }
  std::uint64_t kernel_hz() const;
  std::optional<BitClock> bit_clock() const;
  CharacterFormat format(bool receive) const;
  const TxPlan* tx_plan();
  void violation(std::string what);

  void declare_registers();
  void write_tdr(std::uint32_t data);
  void write_rqr(std::uint32_t request);
  std::uint32_t read_rdr();

  void apply_enables(std::uint32_t before, std::uint32_t after);
  void check_setup_on_enable();
  void disable();
  void on_clock_change();

  // Transmitter.
  void start_transmitter();
  void stop_transmitter();
  void release_line();
  void pump();
  void begin_frame(LineFrame frame, FrameKind kind, const BitClock& clock);
  bool send_whole(const TxPlan& plan, std::uint16_t data);
  void continue_as_edges();
  void next_segment();
  void end_frame();

  // Receiver.
  bool takes_rx_frame(const Frame& frame) const;
  void on_rx_edge();
  void sample_rx_bit();
  void finish_rx_character(bool stop_bit_ok);

  // Enable acknowledgements.
  std::uint32_t wanted_acks() const;
  void update_acks();

  void update_irq();

  usart::Instance instance_;

  TxState tx_state_ = TxState::Released;
  bool idle_pending_ = false;
  LineFrame frame_;
  FrameKind frame_kind_ = FrameKind::Idle;
  std::size_t segment_ = 0;
  unsigned elapsed_half_bits_ = 0;
  Picos frame_start_ = 0;
  BitClock frame_clock_{};
  PendingEvent line_event_{scheduler_};
  // The line took the character whole: only its end is scheduled, and frame_ is built from
  // whole_data_ if the rest must go out as edges.
  bool sending_whole_ = false;
  std::uint16_t whole_data_ = 0;
  TxPlan tx_plan_;
  std::uint64_t bytes_sent_ = 0;

  bool rx_busy_ = false;
  Picos rx_start_ = 0;
  BitClock rx_clock_{};
  CharacterFormat rx_format_{};
  unsigned rx_bit_ = 0;
  std::uint16_t rx_word_ = 0;
  PendingEvent rx_event_{scheduler_};
  std::uint64_t bytes_received_ = 0;
  ReceiveErrors receive_errors_;

  PendingEvent ack_event_{scheduler_};
  bool ack_stuck_ = false;

  // The settings the silicon takes only while UE=0.
  std::function<bool()> enabled_ = [this] { return cr1_has(usart::cr1::UE); };
  Lock cr1_locked_{enabled_, "CR1 word length/parity/oversampling written while UE=1: the change is ignored"};
  Lock cr2_locked_{enabled_, "CR2 frame/line settings written while UE=1: the change is ignored"};
  Lock cr3_locked_{enabled_, "CR3 mode settings written while UE=1: the change is ignored"};
  Lock brr_locked_{enabled_, "BRR written while UE=1: the change is ignored"};
};

}  // namespace torval::sim::chip
