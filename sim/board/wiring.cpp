// The board put together: both sides of the netlist joined, the parts set as the settings
// say, the console decoded, and the chip's clock and strict mode passed to the core.
#include "board/board_impl.hpp"
#include "board/netlist.hpp"

namespace torval::sim::board {

namespace {

parts::Waveform::Shape shape_of(AnalogSetting::Kind kind) {
  switch (kind) {
    case AnalogSetting::Kind::Triangle: return parts::Waveform::Shape::Triangle;
    case AnalogSetting::Kind::Square: return parts::Waveform::Shape::Square;
    case AnalogSetting::Kind::Sawtooth: return parts::Waveform::Shape::Sawtooth;
    default: return parts::Waveform::Shape::Sine;
  }
}

}  // namespace

parts::ButtonSettings button_settings(const BoardSettings& s) {
  parts::ButtonSettings b;
  b.released = s.button_released_high ? Drive::PullUp : Drive::PullDown;
  b.pressed = s.button_released_high ? Drive::Low : Drive::High;
  return b;
}

void apply(parts::AnalogSource& source, const AnalogSetting& s) {
  switch (s.kind) {
    case AnalogSetting::Kind::Constant:
      source.set_constant(s.volts);
      break;
    case AnalogSetting::Kind::File: {
      parts::SampleOptions options;
      options.sample_rate_hz = s.sample_rate_hz;
      options.loop = s.loop;
      source.load_samples(s.file, options);
      break;
    }
    default: {
      parts::Waveform w;
      w.shape = shape_of(s.kind);
      w.frequency_hz = s.frequency_hz;
      w.amplitude = s.amplitude;
      w.offset = s.volts;
      source.set_waveform(w);
      break;
    }
  }
}

void Board::Impl::wire() {
  for (const Wire& w : kNetlist) circuit.connect(w.net, mcu.pin(w.mcu_pin));
  for (const PartWire& w : part_netlist(*this)) circuit.connect(w.net, w.pin);

  apply(ain_pc4, settings.analog_pc4);
  apply(ain_pb1, settings.analog_pb1);

  terminal_tx.drive(Drive::High);
  sender = std::make_unique<parts::UartSender>(scheduler, terminal_tx, terminal.settings());
  terminal.on_byte([this](const parts::UartByte& b) {
    if (b.framing_error) return;
    const auto c = static_cast<std::uint8_t>(b.value);
    console.push_back(static_cast<char>(c));
    console_changed = true;
    console_bytes.emit(c);
  });

  // The core runs at HCLK; the RCC tells when it changes.
  mcu.rcc().on_change([this] { core.set_core_clock_hz(mcu.rcc().hclk_hz()); });
  core.set_core_clock_hz(mcu.rcc().hclk_hz());

  bus.set_strict(settings.strict);
  bus.on_stop_request([this](const BadAccess& a) {
    halts.stop_at(a);
    core.request_stop();
  });
  core.set_fast_forward(settings.fast_forward);
  // Flash programming: the interface writes the core's flash; stores to flash reach it.
  auto& flash_interface = mcu.flash_interface();
  flash_interface.connect_array({[this](std::uint32_t a, std::uint32_t n) { return core.read_bytes(a, n); },
                                 [this](std::uint32_t a, std::span<const std::uint8_t> b) { core.write_bytes(a, b); }});
  core.on_flash_store([&flash_interface](std::uint32_t a, unsigned size, std::uint32_t v) {
    return flash_interface.store(a, size, v);
  });
}

}  // namespace torval::sim::board
