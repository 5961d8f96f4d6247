// The advanced-control timer TIM1: an up-counting time base and six compare channels, four
// of them with outputs.
//
// The counter is not ticked: it is a position (count and prescaler phase) anchored at a
// moment, read from the time when needed, and the instants where something happens (a
// compare match, an overflow) are scheduled. Outputs follow the advanced timer's enable
// logic (CCxE, MOE, OSSR, OSSI, OISx, CCxP) and drive AfOutputs towards the pin mux.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/links.hpp"
#include "chip/gated_register_block.hpp"
#include "chip/signals.hpp"
#include "core/pending_event.hpp"
#include "core/time.hpp"

namespace torval::sim::chip {

namespace tim1 {
constexpr std::uint32_t kBase = 0x40012C00;
constexpr std::uint32_t kSize = 0x400;

// NVIC lines.
constexpr unsigned kIrqBreak = 24;
constexpr unsigned kIrqUpdate = 25;
constexpr unsigned kIrqTriggerCommutation = 26;
constexpr unsigned kIrqCaptureCompare = 27;

constexpr std::uint32_t CR1 = 0x00;
constexpr std::uint32_t CR2 = 0x04;
constexpr std::uint32_t SMCR = 0x08;
constexpr std::uint32_t DIER = 0x0C;
constexpr std::uint32_t SR = 0x10;
constexpr std::uint32_t EGR = 0x14;
constexpr std::uint32_t CCMR1 = 0x18;
constexpr std::uint32_t CCMR2 = 0x1C;
constexpr std::uint32_t CCER = 0x20;
constexpr std::uint32_t CNT = 0x24;
constexpr std::uint32_t PSC = 0x28;
constexpr std::uint32_t ARR = 0x2C;
constexpr std::uint32_t RCR = 0x30;
constexpr std::uint32_t CCR1 = 0x34;  // CCR2..CCR4 follow every 4 bytes
constexpr std::uint32_t BDTR = 0x44;
constexpr std::uint32_t DCR = 0x48;
constexpr std::uint32_t DMAR = 0x4C;
constexpr std::uint32_t CCMR3 = 0x54;
constexpr std::uint32_t CCR5 = 0x58;
constexpr std::uint32_t CCR6 = 0x5C;
constexpr std::uint32_t OR = 0x60;

namespace cr1 {
constexpr std::uint32_t CEN = 1u << 0;
constexpr std::uint32_t UDIS = 1u << 1;
constexpr std::uint32_t URS = 1u << 2;
constexpr std::uint32_t OPM = 1u << 3;
constexpr std::uint32_t DIR = 1u << 4;
constexpr std::uint32_t CMS = 3u << 5;
constexpr std::uint32_t ARPE = 1u << 7;
constexpr std::uint32_t CKD = 3u << 8;
constexpr std::uint32_t UIFREMAP = 1u << 11;
}  // namespace cr1

namespace cr2 {
constexpr unsigned OIS1_SHIFT = 8;  // OISx at 8 + 2(x-1) for x = 1..4, OIS5 at 16, OIS6 at 18
constexpr std::uint32_t OIS_ALL = 0x00057F00u;
}  // namespace cr2

namespace sr {  // same layout in DIER for the interrupt enables of bits 0..8
constexpr std::uint32_t UIF = 1u << 0;
constexpr std::uint32_t CC1IF = 1u << 1;  // CC2IF..CC4IF follow
constexpr std::uint32_t COMIF = 1u << 5;
constexpr std::uint32_t TIF = 1u << 6;
constexpr std::uint32_t BIF = 1u << 7;
constexpr std::uint32_t B2IF = 1u << 8;
constexpr std::uint32_t C5IF = 1u << 16;
constexpr std::uint32_t C6IF = 1u << 17;
}  // namespace sr

namespace egr {
constexpr std::uint32_t UG = 1u << 0;
constexpr std::uint32_t CC1G = 1u << 1;  // CC2G..CC4G follow
constexpr std::uint32_t COMG = 1u << 5;
constexpr std::uint32_t TG = 1u << 6;
constexpr std::uint32_t BG = 1u << 7;
constexpr std::uint32_t B2G = 1u << 8;
}  // namespace egr

// Output-compare modes (OCxM, 4 bits with the high bit apart in the register).
namespace ocm {
constexpr unsigned kFrozen = 0;
constexpr unsigned kActiveOnMatch = 1;
constexpr unsigned kInactiveOnMatch = 2;
constexpr unsigned kToggle = 3;
constexpr unsigned kForceInactive = 4;
constexpr unsigned kForceActive = 5;
constexpr unsigned kPwm1 = 6;
constexpr unsigned kPwm2 = 7;
}  // namespace ocm

namespace ccmr {  // channel 1 (and 3, 5) of a CCMR; the second channel sits 8 bits higher
constexpr std::uint32_t CCS = 3u << 0;
constexpr std::uint32_t OCPE = 1u << 3;
constexpr unsigned OCM_SHIFT = 4;
constexpr std::uint32_t OCM = 7u << OCM_SHIFT;
constexpr unsigned OCM3_SHIFT = 16;
constexpr std::uint32_t OCM3 = 1u << OCM3_SHIFT;
constexpr unsigned SECOND_CHANNEL_SHIFT = 8;
}  // namespace ccmr

namespace ccer {  // channel x (1..6) at 4(x-1)
constexpr std::uint32_t CCE = 1u << 0;
constexpr std::uint32_t CCP = 1u << 1;
constexpr std::uint32_t CCNE = 1u << 2;
constexpr std::uint32_t CCNP = 1u << 3;
constexpr unsigned CHANNEL_BITS = 4;
}  // namespace ccer

namespace bdtr {
constexpr std::uint32_t DTG = 0xFFu;
constexpr unsigned LOCK_SHIFT = 8;
constexpr std::uint32_t LOCK = 3u << LOCK_SHIFT;
constexpr std::uint32_t OSSI = 1u << 10;
constexpr std::uint32_t OSSR = 1u << 11;
constexpr std::uint32_t BKE = 1u << 12;
constexpr std::uint32_t BKP = 1u << 13;
constexpr std::uint32_t AOE = 1u << 14;
constexpr std::uint32_t MOE = 1u << 15;
constexpr std::uint32_t BKF = 0xFu << 16;
constexpr std::uint32_t BK2F = 0xFu << 20;
constexpr std::uint32_t BK2E = 1u << 24;
constexpr std::uint32_t BK2P = 1u << 25;
}  // namespace bdtr

constexpr unsigned kChannels = 6;  // compare channels
// Channels are counted from 0 inside the model (0..5 for CH1..CH6).
constexpr std::uint32_t ccr_offset(unsigned channel0) {
  return channel0 < 4 ? CCR1 + 4 * channel0 : CCR5 + 4 * (channel0 - 4);
}
constexpr unsigned kOutputs = 4;   // channels with an OCx output (CH1..CH4)
}  // namespace tim1

// What TIM1 drives: its channel outputs towards the pin multiplexer (not enabled while an
// output is off) and its four NVIC lines, each held active while an enabled flag is set.
struct AdvancedTimerSignals {
  std::array<AfOutput*, tim1::kOutputs> channels;  // TIM1_CH1..TIM1_CH4
  IrqLine* brk;
  IrqLine* update;
  IrqLine* trigger_commutation;
  IrqLine* capture_compare;
};

// What AdvancedTimer is wired to (see core/links.hpp).
struct AdvancedTimerLinks {
  Scheduler& scheduler_;
};

class AdvancedTimer final : public GatedRegisterBlock, private Unassigned<AdvancedTimerLinks> {
 public:
  AdvancedTimer(Scheduler& scheduler, ClockTree& clocks, const AdvancedTimerSignals& signals);
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  AdvancedTimer(const AdvancedTimer&) = default;
  AdvancedTimer& operator=(const AdvancedTimer&) = default;

  bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

  // Back to the reset state (RCC peripheral reset): registers, counter, outputs released.
  void reset();

  // Test-visible state.
  bool running() const { return running_; }
  std::uint64_t clock_hz() const { return hz_; }
  // Counter overflows per second with the active prescaler and period; 0 while stopped.
  double frequency_hz() const;
  // Time per period that channel x's output is high in a PWM mode, from the active compare
  // value and polarity; 0 when the channel is not driving a PWM waveform.
  Picos high_time(unsigned channel) const;
  // Level changes driven on channel x's output.
  std::uint64_t edges(unsigned channel) const { return edges_.at(channel - 1); }
  std::uint64_t update_events() const { return updates_; }
  std::uint32_t counter() const { return position().count; }
  std::uint32_t active_prescaler() const { return psc_; }
  std::uint32_t active_period() const { return arr_; }
  std::uint32_t active_compare(unsigned channel) const { return ccr_.at(channel - 1); }

 private:
  struct Position {
    std::uint32_t count = 0;
    std::uint32_t phase = 0;  // prescaler count
  };

  Position position() const;
  std::uint32_t limit() const;
  Picos time_of_count(std::uint64_t count) const;
  void rebase();
  void refresh_clock();
  void reschedule();
  void on_event();
  void overflow();
  void update_event(bool software);
  void match(unsigned channel);
  void evaluate_references();
  void update_outputs();
  void update_irqs();
  void set_flags(std::uint32_t bits);
  void start();
  void stop();
  void report(const std::string& what);
  unsigned mode(unsigned channel) const;
  bool output_compare(unsigned channel) const;
  bool preload(unsigned channel) const;
  unsigned lock_level() const;

  // The register map (timer_registers.cpp).
  void declare_locks();
  void declare_registers();
  void declare_ccmr(std::uint32_t offset, const char* name, unsigned first_channel);
  void declare_counter();
  void after_cr1_write(std::uint32_t before);
  void on_egr_write(std::uint32_t written);
  void on_cnt_write(std::uint32_t value);

  AdvancedTimerSignals signals_;
  std::uint64_t hz_ = 0;

  // Counter position: at `anchor_` the counter held `count_` with the prescaler at `phase_`.
  // While stopped these hold the frozen position.
  Picos anchor_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t phase_ = 0;
  bool running_ = false;  // counting from the anchor (CEN and a clock)
  PendingEvent event_{scheduler_};

  // Active (shadow) registers, loaded at update events.
  std::uint32_t psc_ = 0;
  std::uint32_t arr_ = 0xFFFF;
  std::uint32_t repetition_ = 0;
  std::array<std::uint32_t, tim1::kChannels> ccr_{};
  std::array<bool, tim1::kChannels> ref_{};  // OCxREF

  bool bdtr_written_ = false;
  // What the silicon refuses: settings frozen by BDTR.LOCK, LOCK itself once written, a switch
  // to center-aligned counting while enabled, a channel's direction while it is on.
  Lock cr2_lock_, ccer_lock_, bdtr_level1_, bdtr_level2_, lock_once_, edge_aligned_;
  std::array<Lock, 4> direction_locks_;
  std::array<Lock, tim1::kChannels> mode_locks_;
  std::array<std::uint64_t, tim1::kOutputs> edges_{};
  std::uint64_t updates_ = 0;
};

}  // namespace torval::sim::chip
