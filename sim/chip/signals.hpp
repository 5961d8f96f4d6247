// Seams inside the chip model: on-chip signals between peripherals and the pin multiplexer,
// and the clock tree that peripherals time themselves by.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/frame.hpp"
#include "core/signal.hpp"
#include "core/time.hpp"

namespace torval::sim::chip {

// A digital signal that a peripheral drives towards a pin (USART TX, SPI SCK/MOSI, a timer
// channel). The GPIO port puts it on the pin while the pin is in that alternate function.
class AfOutput : public FrameSource {
 public:
  bool level() const { return level_; }
  // False while the peripheral does not drive the signal (the pin then floats in AF mode).
  bool enabled() const { return enabled_; }
  void set(bool level) {
    if (level == level_) return;
    level_ = level;
    notify();
  }
  void set_enabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    notify();
  }
  void on_change(Signal<>::Slot cb) { changed_.subscribe(std::move(cb)); }

  // A whole character (see core/frame.hpp), offered to every pin that carries the signal now.
  // True when all of them took it: the signal's level is then the character's last one, and
  // the sender schedules no edges, until the character is over or cut.
  bool offer_frame(const Frame& frame) {
    in_frame_ = false;
    bool carried = false;
    for (const SinkEntry& e : sinks_) {
      const FrameAnswer a = e.sink->offer_frame(e.pin, e.af, *this, frame, false);
      if (a == FrameAnswer::Refuses) return false;
      carried = carried || a == FrameAnswer::Takes;
    }
    if (!carried) return false;  // a pin switched to the signal later would need its level
    in_frame_ = true;
    for (const SinkEntry& e : sinks_) e.sink->offer_frame(e.pin, e.af, *this, frame, true);
    level_ = frame.final_high(level_);  // where the pins stand once it is over
    return true;
  }
  // The sender wants to go on with edges from now: the pins' lines stand where the character
  // has them, and frame_cut() follows.
  void cut_frame() {
    for (const auto& cut : cutters_)
      if (in_frame_) cut();
  }
  void add_frame_cutter(std::function<void()> cut) { cutters_.push_back(std::move(cut)); }
  // What a pin that can carry the signal says of a character; with `commit` it takes it.
  // Asked twice for every character sent whole, so it is a plain interface, not a callback.
  enum class FrameAnswer { NotCarried, Takes, Refuses };
  class FrameSink {
   public:
    virtual ~FrameSink() = default;
    // `pin` and `af` as given to add_frame_sink().
    virtual FrameAnswer offer_frame(unsigned pin, unsigned af, AfOutput& out, const Frame& frame, bool commit) = 0;
  };
  void add_frame_sink(FrameSink& sink, unsigned pin = 0, unsigned af = 0) { sinks_.push_back({&sink, pin, af}); }
  // The sender's part of a cut: it goes on with edges from now.
  void on_frame_cut(std::function<void()> cb) { cut_ = std::move(cb); }
  void frame_cut(bool high) override {
    if (!in_frame_) return;
    in_frame_ = false;
    level_ = high;  // where the line stands; the pins already drive it
    if (cut_) cut_();
  }

 private:
  void notify() { changed_.emit(); }
  bool level_ = false;
  bool enabled_ = true;
  bool in_frame_ = false;
  struct SinkEntry {
    FrameSink* sink;
    unsigned pin;
    unsigned af;
  };
  Signal<> changed_;
  std::vector<SinkEntry> sinks_;
  std::vector<std::function<void()>> cutters_;
  std::function<void()> cut_;
};

// A digital signal that a peripheral samples from a pin (SPI MISO, USART RX). The GPIO port
// connects it while the pin is in that alternate function; otherwise it reads nothing.
class AfInput {
 public:
  using Source = std::function<std::optional<bool>()>;
  using SourceAt = std::function<std::optional<bool>(Picos)>;
  // Level of the pin, or nothing when the pin is not handed to this function or floats.
  std::optional<bool> sample() const { return source_ ? source_() : std::nullopt; }
  // The same at `t` from now on, as far as it is known now: a whole character on the pin
  // gives its levels ahead (see Pin::level_at); without one it is the present level.
  std::optional<bool> sample_at(Picos t) const { return source_at_ ? source_at_(t) : sample(); }
  void connect(Source s, SourceAt at = {}) {
    source_ = std::move(s);
    source_at_ = std::move(at);
  }

  // Edge-driven receivers (a UART waiting for a start bit) listen here instead of polling;
  // the pin multiplexer calls changed() whenever what sample() returns may have changed.
  void on_change(Signal<>::Slot cb) { changed_.subscribe(std::move(cb)); }
  void changed() { changed_.emit(); }

  // A whole character arriving on the pin (see core/frame.hpp), starting now. A receiver that
  // samples the line at instants of its own can take it: it is told of the start edge only,
  // and reads the levels it samples through sample() as usual.
  void on_frame(std::function<bool(const Frame&)> takes) { takes_ = std::move(takes); }
  bool takes_frame(const Frame& frame) const { return takes_ && takes_(frame); }
  // The receiver wants every edge again from now (its setup changed); the pin multiplexer
  // answers by cutting a character on the pin.
  void on_edges_wanted(std::function<void()> cut) { cut_ = std::move(cut); }
  void want_edges() {
    if (cut_) cut_();
  }

 private:
  Source source_;
  SourceAt source_at_;
  Signal<> changed_;
  std::function<bool(const Frame&)> takes_;
  std::function<void()> cut_;
};

// Kernel and bus clocks as the RCC has them programmed at this moment, in Hz (0 = stopped).
class ClockTree {
 public:
  virtual ~ClockTree() = default;
  virtual std::uint64_t sysclk_hz() const = 0;
  virtual std::uint64_t hclk_hz() const = 0;
  virtual std::uint64_t pclk1_hz() const = 0;
  virtual std::uint64_t pclk2_hz() const = 0;
  // Timer clock of APB2 timers (TIM1 kernel clock when it is taken from the bus).
  virtual std::uint64_t tim1_hz() const = 0;
  virtual std::uint64_t usart2_hz() const = 0;
  // Asynchronous ADC clocks (0 when the prescaler selects the AHB clock mode or is off).
  virtual std::uint64_t adc12_hz() const = 0;
  virtual std::uint64_t adc34_hz() const = 0;

  enum class Gate { GPIOA, GPIOB, GPIOC, GPIOD, GPIOE, GPIOF, SYSCFG, PWR, USART2, SPI1, TIM1, ADC12, ADC34 };
  // Whether the peripheral's bus clock enable bit is set.
  virtual bool enabled(Gate gate) const = 0;

  // Called after any frequency changes.
  void on_change(Signal<>::Slot cb) { changed_.subscribe(std::move(cb)); }

 protected:
  void notify() { changed_.emit(); }

 private:
  Signal<> changed_;
};

// An interrupt request line from a peripheral to the NVIC. The peripheral holds it active
// while any of its enabled flags is set, as the silicon's level-sensitive lines are; the
// NVIC side pends the interrupt while it sees it active. Lines that the chip shares (ADC1
// and ADC2 on one vector) are one IrqLine per peripheral, ORed by whoever wires the NVIC.
class IrqLine {
 public:
  bool active() const { return active_; }
  void set(bool active) {
    if (active == active_) return;
    active_ = active;
    changed_.emit(active_);
  }
  void on_change(Signal<bool>::Slot cb) { changed_.subscribe(std::move(cb)); }

 private:
  bool active_ = false;
  Signal<bool> changed_;
};

}  // namespace torval::sim::chip
