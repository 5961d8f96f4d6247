/*
 * Turns a Summary into JSON. Helpers build the halt, PWM and stepper objects, and to_json
 * assembles the top level. dump_json prints it indented, with a trailing newline. Times become
 * seconds, and absent optional values become null.
 */
#include "summary.hpp"

#include <yaml-cpp/binary.h>

#include "tools/names.hpp"

namespace torval::tools {

namespace {

constexpr int kJsonIndent = 2;

nlohmann::json optional_text(const std::optional<std::string>& t) { return t ? nlohmann::json(*t) : nlohmann::json(nullptr); }

nlohmann::json halt_json(const sim::board::Halt& h, const Summary& s) {
  return {
      {"source", optional_text(s.halt_source)},
      {"caller_source", optional_text(s.halt_caller_source)},
      {"kind", halt_kind_name(h.kind)},
      {"where", h.where},
      {"pc", h.pc},
      {"caller", h.caller ? nlohmann::json(*h.caller) : nlohmann::json(nullptr)},
      {"why", h.why},
      {"time_s", sim::to_seconds(h.time)},
      {"interrupts_masked", h.interrupts_masked},
  };
}

nlohmann::json pwm_json(const sim::board::PwmState& p) {
  // The same duty rule as the scenario runner: high time over period, and 0 for a zero period.
  const double duty = p.period ? double(p.high_time) / double(p.period) : 0.0;
  return {
      {"running", p.running},
      {"frequency_hz", p.frequency_hz},
      {"duty", duty},
      {"period_s", sim::to_seconds(p.period)},
      {"high_time_s", sim::to_seconds(p.high_time)},
      {"edges", p.edges},
  };
}

nlohmann::json stepper_json(const sim::board::StepperState& s) {
  return {
      {"position", s.position},
      {"direction", s.direction},
      {"steps_per_second", s.steps_per_second},
      {"revolutions", s.revolutions},
      {"coils", s.coils},
      {"skipped", s.skipped},
  };
}

}  // namespace

nlohmann::json to_json(const Summary& s) {
  // Started as arrays, so a run with no violations writes [] rather than null.
  nlohmann::json violations = nlohmann::json::array();
  for (const auto& v : s.violations)
    violations.push_back({{"time_s", sim::to_seconds(v.time)}, {"source", v.source}, {"what", v.what}});
  nlohmann::json contentions = nlohmann::json::array();
  for (const auto& c : s.contentions)
    contentions.push_back({{"time_s", sim::to_seconds(c.time)}, {"net", c.net}, {"drivers", c.drivers}});

  return {
      {"image", s.image},
      {"passed", s.outcome.exit_code == 0},
      {"exit_code", s.outcome.exit_code},
      {"message", s.outcome.message},
      {"virtual_time_s", sim::to_seconds(s.virtual_time)},
      {"where", s.where},
      {"clocks_hz",
       {{"sysclk", s.clocks.sysclk},
        {"hclk", s.clocks.hclk},
        {"pclk1", s.clocks.pclk1},
        {"pclk2", s.clocks.pclk2},
        {"usart2", s.clocks.usart2},
        {"tim1", s.clocks.tim1},
        {"adc12", s.clocks.adc12},
        {"adc34", s.clocks.adc34}}},
      // The text reads well but loses bytes that are not UTF-8; base64 keeps them exactly.
      {"console", s.console},
      {"console_base64", YAML::EncodeBase64(reinterpret_cast<const unsigned char*>(s.console.data()),
                                            s.console.size())},
      {"console_bytes", s.console_bytes},
      {"lcd", s.lcd_text},
      {"lcd_cursor",
       // Lines count from 1 as on the panel and in scenarios; null off the visible window.
       {{"line", s.lcd_cursor.line < 0 ? nlohmann::json(nullptr) : nlohmann::json(s.lcd_cursor.line + 1)},
        {"column", s.lcd_cursor.column},
        {"display_on", s.lcd_cursor.display_on},
        {"underline", s.lcd_cursor.underline},
        {"blink", s.lcd_cursor.blink}}},
      {"leds", s.leds},
      {"led_bar", s.led_bar},
      {"stepper", stepper_json(s.stepper)},
      {"pwm", pwm_json(s.pwm)},
      {"halt", s.halt ? halt_json(*s.halt, s) : nlohmann::json(nullptr)},
      {"console_input",
       {{"sent", s.console_input.sent},
        {"received", s.console_input.received},
        {"overruns", s.console_input.overruns},
        {"framing_errors", s.console_input.framing_errors},
        {"parity_errors", s.console_input.parity_errors}}},
      {"violations", violations},
      {"contentions", contentions},
      {"bad_accesses", s.bad_accesses},
      {"instructions", s.instructions},
  };
}

std::string dump_json(const Summary& summary) {
  // ensure_ascii is off, so UTF-8 text stays readable; invalid bytes are replaced rather than
  // throwing.
  return to_json(summary).dump(kJsonIndent, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace torval::tools
