// The analog-to-digital converters ADC1 to ADC4 and the common registers of each pair.
//
// One converter is a register block with a small conversion engine: the voltage regulator
// start-up, the enable/ready handshake, calibration, and regular and injected sequences
// whose conversions end at scheduled events (sampling time from SMPRx plus the successive
// approximation time, at the clock the pair's CCR.CKMODE selects). Inputs are functions
// that give a channel's pin voltage, or nothing when the pin is not an analog input.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "core/links.hpp"
#include "chip/gated_register_block.hpp"
#include "chip/signals.hpp"
#include "core/fault.hpp"
#include "core/pending_event.hpp"
#include "core/time.hpp"

namespace torval::sim::chip {

namespace adc {
constexpr std::uint32_t kAdc1Base = 0x50000000;
constexpr std::uint32_t kAdc2Base = 0x50000100;
constexpr std::uint32_t kAdc12CommonBase = 0x50000300;
constexpr std::uint32_t kAdc3Base = 0x50000400;
constexpr std::uint32_t kAdc4Base = 0x50000500;
constexpr std::uint32_t kAdc34CommonBase = 0x50000700;
constexpr std::uint32_t kSize = 0x100;

// NVIC lines: ADC1 and ADC2 share one.
constexpr unsigned kIrqAdc12 = 18;
constexpr unsigned kIrqAdc3 = 47;
constexpr unsigned kIrqAdc4 = 61;

// Register offsets within one converter.
constexpr std::uint32_t ISR = 0x00;
constexpr std::uint32_t IER = 0x04;
constexpr std::uint32_t CR = 0x08;
constexpr std::uint32_t CFGR = 0x0C;
constexpr std::uint32_t SMPR1 = 0x14;
constexpr std::uint32_t SMPR2 = 0x18;
constexpr std::uint32_t TR1 = 0x20;
constexpr std::uint32_t TR2 = 0x24;
constexpr std::uint32_t TR3 = 0x28;
constexpr std::uint32_t SQR1 = 0x30;
constexpr std::uint32_t SQR2 = 0x34;
constexpr std::uint32_t SQR3 = 0x38;
constexpr std::uint32_t SQR4 = 0x3C;
constexpr std::uint32_t DR = 0x40;
constexpr std::uint32_t JSQR = 0x4C;
constexpr std::uint32_t OFR1 = 0x60;  // OFR2..OFR4 follow every 4 bytes
constexpr std::uint32_t JDR1 = 0x80;  // JDR2..JDR4 follow every 4 bytes
constexpr std::uint32_t AWD2CR = 0xA0;
constexpr std::uint32_t AWD3CR = 0xA4;
constexpr std::uint32_t DIFSEL = 0xB0;
constexpr std::uint32_t CALFACT = 0xB4;

// Offsets within the common block of a pair.
constexpr std::uint32_t CSR = 0x00;
constexpr std::uint32_t CCR = 0x08;
constexpr std::uint32_t CDR = 0x0C;

namespace isr {  // same layout in IER
constexpr std::uint32_t ADRDY = 1u << 0;
constexpr std::uint32_t EOSMP = 1u << 1;
constexpr std::uint32_t EOC = 1u << 2;
constexpr std::uint32_t EOS = 1u << 3;
constexpr std::uint32_t OVR = 1u << 4;
constexpr std::uint32_t JEOC = 1u << 5;
constexpr std::uint32_t JEOS = 1u << 6;
constexpr std::uint32_t AWD1 = 1u << 7;
constexpr std::uint32_t AWD2 = 1u << 8;
constexpr std::uint32_t AWD3 = 1u << 9;
constexpr std::uint32_t JQOVF = 1u << 10;
constexpr std::uint32_t ALL = 0x7FFu;
}  // namespace isr

namespace cr {
constexpr std::uint32_t ADEN = 1u << 0;
constexpr std::uint32_t ADDIS = 1u << 1;
constexpr std::uint32_t ADSTART = 1u << 2;
constexpr std::uint32_t JADSTART = 1u << 3;
constexpr std::uint32_t ADSTP = 1u << 4;
constexpr std::uint32_t JADSTP = 1u << 5;
constexpr unsigned ADVREGEN_SHIFT = 28;
constexpr std::uint32_t ADVREGEN = 3u << ADVREGEN_SHIFT;
constexpr std::uint32_t ADCALDIF = 1u << 30;
constexpr std::uint32_t ADCAL = 1u << 31;
// ADVREGEN values: the regulator is switched through the intermediate state 00.
constexpr unsigned kRegulatorIntermediate = 0;
constexpr unsigned kRegulatorOn = 1;
constexpr unsigned kRegulatorOff = 2;
constexpr std::uint32_t kReset = kRegulatorOff << ADVREGEN_SHIFT;
}  // namespace cr

namespace cfgr {
constexpr std::uint32_t DMAEN = 1u << 0;
constexpr std::uint32_t DMACFG = 1u << 1;
constexpr unsigned RES_SHIFT = 3;
constexpr std::uint32_t RES = 3u << RES_SHIFT;
constexpr std::uint32_t ALIGN = 1u << 5;
constexpr std::uint32_t EXTSEL = 0xFu << 6;
constexpr std::uint32_t EXTEN = 3u << 10;
constexpr std::uint32_t OVRMOD = 1u << 12;
constexpr std::uint32_t CONT = 1u << 13;
constexpr std::uint32_t AUTDLY = 1u << 14;
constexpr std::uint32_t DISCEN = 1u << 16;
constexpr std::uint32_t DISCNUM = 7u << 17;
constexpr std::uint32_t JDISCEN = 1u << 20;
constexpr std::uint32_t JQM = 1u << 21;
constexpr std::uint32_t AWD1SGL = 1u << 22;
constexpr std::uint32_t AWD1EN = 1u << 23;
constexpr std::uint32_t JAWD1EN = 1u << 24;
constexpr std::uint32_t JAUTO = 1u << 25;
constexpr unsigned AWD1CH_SHIFT = 26;
constexpr std::uint32_t AWD1CH = 0x1Fu << AWD1CH_SHIFT;
}  // namespace cfgr

namespace sqr1 {
constexpr std::uint32_t L = 0xFu;
}

namespace jsqr {
constexpr std::uint32_t JL = 3u;
constexpr std::uint32_t JEXTEN = 3u << 6;
}

namespace ofr {
constexpr std::uint32_t OFFSET = 0xFFFu;
constexpr unsigned CH_SHIFT = 26;
constexpr std::uint32_t CH = 0x1Fu << CH_SHIFT;
constexpr std::uint32_t EN = 1u << 31;
}  // namespace ofr

namespace calfact {
constexpr std::uint32_t S = 0x7Fu;
constexpr unsigned D_SHIFT = 16;
constexpr std::uint32_t D = 0x7Fu << D_SHIFT;
}  // namespace calfact

namespace ccr {
constexpr std::uint32_t MULTI = 0x1Fu;
constexpr std::uint32_t DELAY = 0xFu << 8;
constexpr std::uint32_t DMACFG = 1u << 13;
constexpr std::uint32_t MDMA = 3u << 14;
constexpr unsigned CKMODE_SHIFT = 16;
constexpr std::uint32_t CKMODE = 3u << CKMODE_SHIFT;
constexpr std::uint32_t VREFEN = 1u << 22;
constexpr std::uint32_t TSEN = 1u << 23;
constexpr std::uint32_t VBATEN = 1u << 24;
}  // namespace ccr

// Highest channel number of a converter (channel 0 does not exist).
constexpr unsigned kLastChannel = 18;

// Voltage regulator start-up time, t_ADCVREG_STUP of the datasheet.
constexpr Picos kRegulatorStartup = us(10);
// ADEN to ADRDY: the datasheet's power-up time of one conversion cycle, taken as the shortest
// 12-bit conversion (1.5 + 12.5 cycles).
constexpr std::uint32_t kReadyHalfCycles = 28;
// Calibration length, t_CAL of the datasheet: 112 ADC clock cycles.
constexpr std::uint32_t kCalibrationHalfCycles = 224;
// The factor a calibration leaves in CALFACT: a plausible mid-range figure, the same every run.
constexpr std::uint32_t kCalibrationFactor = 0x40;
}  // namespace adc

class Adc;

// The common registers of a pair (ADC1/ADC2 or ADC3/ADC4): CSR shows both converters'
// flags, CCR selects the pair's clock and multi-mode, CDR packs both data registers.
class AdcCommon final : public GatedRegisterBlock {
 public:
  enum class Pair { Adc12, Adc34 };
  enum class Slot { Master, Slave };

  AdcCommon(const ClockTree& clocks, Pair pair);
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  AdcCommon(const AdcCommon&) = default;
  AdcCommon& operator=(const AdcCommon&) = default;

  void reset() { RegisterBlock::reset(); }

  Pair pair() const { return pair_; }
  // The conversion clock of the pair now: the asynchronous clock when CKMODE = 00, else HCLK
  // divided by 1, 2 or 4.
  std::uint64_t adc_clock_hz() const;
  unsigned ckmode() const { return (peek(adc::CCR) & adc::ccr::CKMODE) >> adc::ccr::CKMODE_SHIFT; }

 private:
  friend class Adc;
  void attach(Slot slot, Adc& adc);
  void declare_registers();  // adc_registers.cpp
  void report(const std::string& what);

  Pair pair_;
  Adc* master_ = nullptr;
  Adc* slave_ = nullptr;
  // CKMODE is frozen while a converter of the pair is enabled, the rest while one converts.
  Lock ckmode_lock_, started_lock_;
};

// What Adc is wired to (see core/links.hpp).
struct AdcLinks {
  Scheduler& scheduler_;
  AdcCommon& common_;
  IrqLine& irq_;
};

class Adc final : public GatedRegisterBlock, private Unassigned<AdcLinks> {
 public:
  using Input = std::function<std::optional<double>()>;

  // Registers itself with the pair's common block; its name follows from pair and slot
  // (ADC1 is the master of ADC12, ADC4 the slave of ADC34). `irq` is held active while an
  // enabled interrupt flag is set.
  Adc(Scheduler& scheduler, ClockTree& clocks, AdcCommon& common, AdcCommon::Slot slot, IrqLine& irq);

  // Back to the reset state (RCC peripheral reset of the pair): registers, regulator,
  // conversions under way.
  void reset();
  // A copy holds the state, not the wiring: board snapshots (core/links.hpp).
  Adc(const Adc&) = default;
  Adc& operator=(const Adc&) = default;

  // The voltage of a channel's pin, or nothing when the pin is not in analog mode or floats.
  void set_channel_input(unsigned channel, Input input);
  // The reference voltage (VREF+), 3.3 V unless set.
  void set_vref(double volts) { vref_ = volts; }

  // Faults: a conversion that never ends (ADSTART stays set, no EOC), an enable that never
  // brings ADRDY.
  static constexpr FaultDeclaration kNeverEndsFault{
      "never-ends", "a conversion never ends: ADSTART stays set, no EOC; an enable brings no ADRDY",
      "at the next conversion or enable"};
  void set_conversion_never_ends(bool on);
  void set_ready_never_comes(bool on) { ready_never_comes_ = on; }

  // Test-visible state.
  std::uint64_t conversions_done() const { return conversions_; }
  std::uint32_t last_code() const { return last_code_; }
  std::uint64_t clock_hz() const { return common_.adc_clock_hz(); }
  bool regulator_ready() const;
  bool ready() const { return ready_; }
  bool enabled() const { return cr(adc::cr::ADEN); }
  // ADSTART or JADSTART set: a sequence is under way or waiting for its trigger.
  bool started() const { return cr(adc::cr::ADSTART | adc::cr::JADSTART); }
  bool converting() const { return busy_; }
  std::uint32_t flags() const { return peek(adc::ISR); }
  std::uint32_t data() const { return peek(adc::DR); }

 private:
  struct Step {
    bool injected = false;
    unsigned rank = 0;  // 0-based position in the sequence
    unsigned channel = 0;
  };
  enum class Regulator { Off, Intermediate, On };

  bool cr(std::uint32_t bits) const { return (peek(adc::CR) & bits) != 0; }
  bool cfgr(std::uint32_t bits) const { return (peek(adc::CFGR) & bits) != 0; }
  bool disabled_for_config() const;
  void report(const std::string& what);
  // The register map (adc_registers.cpp). A lock's record names the register, the bits
  // refused and the state that refused them.
  void declare_registers();
  const Lock* lock(std::string reg, const char* condition, std::function<bool()> held);

  void on_cr_write(std::uint32_t written, std::uint32_t lanes);
  void write_regulator(unsigned value);
  void request_enable();
  void request_disable();
  void request_calibration();
  void request_regular_start();
  void request_injected_start();
  void stop_regular();
  void stop_injected();
  void on_clock_change();

  void start_ready_wait();
  void start_calibration_run();
  void kick();
  void begin(const Step& step);
  void end_sampling();
  void end_conversion();
  std::optional<double> sample_input(unsigned channel);
  void watchdogs(unsigned channel, std::uint32_t code12, bool injected);
  void set_flags(std::uint32_t bits);
  void update_irq();
  unsigned regular_length() const;
  unsigned injected_length() const;
  unsigned regular_channel(unsigned rank) const;
  unsigned injected_channel(unsigned rank) const;
  unsigned sampling_field(unsigned channel) const;
  std::optional<std::uint32_t> offset_for(unsigned channel) const;
  std::uint64_t checked_clock(const char* phase);

  std::array<Input, adc::kLastChannel + 1> inputs_{};
  std::array<bool, adc::kLastChannel + 1> input_reported_{};
  double vref_ = 3.3;

  Regulator regulator_ = Regulator::Off;
  Picos regulator_on_at_ = 0;
  bool ready_ = false;
  bool waiting_ready_ = false;      // ADEN accepted, ADRDY still to come
  bool ready_never_comes_ = false;
  bool calibrating_ = false;
  bool clock_stalled_ = false;      // a phase could not start for want of a clock
  PendingEvent ready_event_{scheduler_};
  PendingEvent calibration_event_{scheduler_};

  bool never_ends_ = false;
  bool busy_ = false;
  Step current_;
  std::optional<double> sampled_;
  PendingEvent sample_event_{scheduler_};
  PendingEvent end_event_{scheduler_};
  unsigned regular_rank_ = 0;
  unsigned injected_rank_ = 0;
  std::uint32_t injected_context_ = 0;  // JSQR as it was when JADSTART was set

  std::uint64_t conversions_ = 0;
  std::uint32_t last_code_ = 0;
  std::deque<Lock> locks_;  // fields point at them
};

}  // namespace torval::sim::chip
