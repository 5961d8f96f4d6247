#include "command.hpp"

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "tools/names.hpp"

namespace torval::web {

namespace {

using nlohmann::json;

struct Refused {
  std::string why;
};

const json& field(const json& message, const char* name) {
  const auto it = message.find(name);
  if (it == message.end()) throw Refused{std::string("no \"") + name + "\""};
  return *it;
}

bool flag(const json& message, const char* name) {
  const json& v = field(message, name);
  if (!v.is_boolean()) throw Refused{std::string("\"") + name + "\" is not true or false"};
  return v.get<bool>();
}

double number(const json& message, const char* name) {
  const json& v = field(message, name);
  if (!v.is_number()) throw Refused{std::string("\"") + name + "\" is not a number"};
  return v.get<double>();
}

std::string text(const json& message, const char* name) {
  const json& v = field(message, name);
  if (!v.is_string()) throw Refused{std::string("\"") + name + "\" is not a string"};
  return v.get<std::string>();
}

char keypad_key(const json& message) {
  const std::string k = text(message, "key");
  const char c = k.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(k[0]))) : '\0';
  if (!c || std::string_view("0123456789ABCD*#").find(c) == std::string_view::npos)
    throw Refused{"no keypad key \"" + k.substr(0, 8) + "\""};
  return c;
}

Command parse(const json& m, double vref) {
  if (!m.is_object()) throw Refused{"not a JSON object"};
  const std::string cmd = text(m, "cmd");
  using namespace command;
  if (cmd == "press") return Key{Key::Action::Press, keypad_key(m)};
  if (cmd == "release") return Key{Key::Action::Release, keypad_key(m)};
  if (cmd == "latch") return Key{Key::Action::Latch, keypad_key(m)};
  if (cmd == "button") {
    const std::string name = text(m, "button");
    const auto n = tools::button_number(name);
    if (!n) throw Refused{"no button \"" + name.substr(0, 8) + "\""};
    return Button{*n, flag(m, "pressed")};
  }
  if (cmd == "infrared") return Infrared{flag(m, "high")};
  if (cmd == "analog") {
    const std::string pin = text(m, "pin");
    if (pin != "PC4" && pin != "PB1") throw Refused{"no analog input \"" + pin.substr(0, 8) + "\""};
    const double volts = number(m, "volts");
    if (!std::isfinite(volts) || volts < 0 || volts > vref) throw Refused{"volts outside 0..vref"};
    return Analog{pin, volts};
  }
  if (cmd == "speed") {
    const json& v = field(m, "speed");
    if (v.is_string() && v.get<std::string>() == "max") return Speed{std::nullopt};
    const double s = number(m, "speed");
    if (!std::isfinite(s) || s < kMinSpeed || s > kMaxSpeed) throw Refused{"speed outside 1/64..1024"};
    return Speed{s};
  }
  if (cmd == "pause") return Pause{flag(m, "paused")};
  if (cmd == "reset") return Reset{};
  throw Refused{"unknown command \"" + cmd.substr(0, 16) + "\""};
}

}  // namespace

ParsedCommand parse_command(std::string_view message, double vref) {
  if (message.size() > kMaxMessageBytes) return {std::nullopt, "message too long"};
  const json m = json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (m.is_discarded()) return {std::nullopt, "not JSON"};
  try {
    return {parse(m, vref), ""};
  } catch (const Refused& r) {
    return {std::nullopt, r.why};
  } catch (const json::exception& e) {
    return {std::nullopt, "malformed"};
  }
}

}  // namespace torval::web
