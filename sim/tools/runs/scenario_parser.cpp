/*
 * Turns a scenario file into a Scenario of typed steps. load_scenario reads the bounded text, lets
 * yaml-cpp build a node tree and hands the root to Parser::parse. That checks the top-level keys,
 * applies `settings:` to the caller's BoardSettings and parses each list item with parse_step.
 * parse_step finds the item's one keyword in the keyword table, refuses keys that keyword does not
 * list as options, and calls the keyword's parser. The helpers scalar, value and duration turn
 * every complaint into "file:line: what".
 */
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "scenario.hpp"
#include "scenario_file.hpp"
#include "tools/board_options.hpp"
#include "tools/input_error.hpp"
#include "tools/names.hpp"
#include "tools/printable.hpp"
#include "tools/units.hpp"

namespace torval::tools {

namespace {

// Bounds for values checked here: the LCD line number, the exact length of an expect-leds pattern
// and the largest count a wait-console may ask for.
constexpr int kLcdLines = 2;
constexpr std::size_t kLedCount = 4;
// Divisor for values written with a percent sign in fraction, so "5%" gives 0.05.
constexpr double kPercent = 100.0;
constexpr unsigned kMaxCount = 1'000'000;

// Options a step may carry beside its keyword.
constexpr std::string_view kTimeout = "timeout";
constexpr std::string_view kCount = "count";
constexpr std::string_view kHold = "hold";
constexpr std::string_view kWithin = "within";
constexpr std::string_view kAnyHalt = "expect-halt";  // the one step whose value may be left out

// One Parser serves one file. It keeps the file name for messages, a reference to the settings
// that `settings:` changes, and the timeout that wait-console steps fall back on.
class Parser {
 public:
  Parser(std::string file, sim::board::BoardSettings& settings) : file_(std::move(file)), settings_(settings) {}

  Scenario parse(const YAML::Node& root);

  using StepParser = std::function<step::Action(Parser&, const YAML::Node& value, const YAML::Node& item)>;
  // `name` is the step's key. `options` are the other keys the same list item may carry. `parse`
  // builds the action from the keyword's value, and also from the whole item when it needs to read
  // an option.
  struct Keyword {
    std::string_view name;
    std::vector<std::string_view> options;
    StepParser parse;
  };
  static const std::vector<Keyword>& keywords();

 private:
  InputError error(const YAML::Node& at, const std::string& what) const {
    // A node made up for a missing key has no place: then the top of the file.
    return InputError(file_ + ":" + std::to_string(std::max(at.Mark().line, 0) + 1) + ": " + what);
  }
  // A missing node and an explicit null both get "needs a value", while a sequence or map gets
  // "must be a single value". The text comes back as YAML read it, so a quoted '*' arrives as a
  // bare *.
  std::string scalar(const YAML::Node& n, std::string_view what) const {
    if (!n.IsDefined() || n.IsNull()) throw error(n, std::string(what) + " needs a value");
    if (!n.IsScalar()) throw error(n, std::string(what) + " must be a single value");
    return n.Scalar();
  }
  // Runs a value parser, giving its complaint the line of the node.
  template <typename F>
  auto value(const YAML::Node& n, std::string_view what, F&& f) const {
    // The scalar check runs outside the try, so its own error already carries the line and is not
    // wrapped a second time. The return type is whatever `f` returns.
    const std::string text = scalar(n, what);
    try {
      return f(text);
    } catch (const InputError& e) {
      // For example, a bad delay becomes "file.yaml:7: delay: " followed by the unit parser's own
      // message.
      throw error(n, std::string(what) + ": " + e.what());
    }
  }
  sim::Picos duration(const YAML::Node& n, std::string_view what) const {
    return value(n, what, [](const std::string& t) { return parse_duration(t); });
  }
  bool boolean(const YAML::Node& n, std::string_view what) const {
    return value(n, what, [](const std::string& t) { return parse_switch(t); });
  }
  // Keys of a map value, each checked against `allowed`.
  void check_keys(const YAML::Node& map, std::string_view step, std::initializer_list<std::string_view> allowed) const;
  double fraction(const YAML::Node& n, std::string_view what) const;
  std::string pattern(const YAML::Node& n, std::string_view what, std::string_view chars, std::size_t size) const;

  void parse_settings(const YAML::Node& map);
  Step parse_step(const YAML::Node& item);

  step::Action key_step(const YAML::Node& v, bool press, const YAML::Node& item);
  step::Action button_step(const YAML::Node& v, bool press, const YAML::Node& item);
  step::Action set_step(const YAML::Node& v);
  step::Action expect_lcd(const YAML::Node& v);
  step::Action expect_pin(const YAML::Node& v);
  step::Action expect_pwm(const YAML::Node& v);
  step::Action expect_halt(const YAML::Node& v);

  std::string file_;
  sim::board::BoardSettings& settings_;
  // Used by wait-console steps that carry no `timeout:`. A root `timeout:` replaces it before any
  // step is parsed.
  sim::Picos default_timeout_ = kDefaultStepTimeout;
};

const std::vector<Parser::Keyword>& Parser::keywords() {
  // Built once, on first use. `options` is all that parse_step allows beside the keyword; `within`
  // appears only for the expect- steps, so `within:` on any other step is refused.
  static const std::vector<Keyword> table{
      {"wait-console", {kTimeout, kCount},
       [](Parser& p, const YAML::Node& v, const YAML::Node& item) -> step::Action {
         // The lookups are on a const node, so a missing option gives an undefined node that tests
         // false and adds nothing to the item; the defaults below then apply.
         const YAML::Node t = item[std::string(kTimeout)];
         const YAML::Node n = item[std::string(kCount)];
         return step::WaitConsole{
             p.scalar(v, "wait-console text"), t ? p.duration(t, kTimeout) : p.default_timeout_,
             n ? p.value(n, kCount, [](const std::string& c) { return parse_count(c, 1, kMaxCount); }) : 1u};
       }},
      {"delay", {},
       [](Parser& p, const YAML::Node& v, const YAML::Node&) -> step::Action {
         return step::Delay{p.duration(v, "delay")};
       }},
      {"screenshot-lcd", {},
       [](Parser& p, const YAML::Node& v, const YAML::Node&) -> step::Action {
         return step::ScreenshotLcd{p.scalar(v, "screenshot-lcd file")};
       }},
      {"press", {kHold}, [](Parser& p, const YAML::Node& v, const YAML::Node& i) { return p.key_step(v, true, i); }},
      {"release", {}, [](Parser& p, const YAML::Node& v, const YAML::Node& i) { return p.key_step(v, false, i); }},
      {"press-button", {kHold},
       [](Parser& p, const YAML::Node& v, const YAML::Node& i) { return p.button_step(v, true, i); }},
      {"release-button", {},
       [](Parser& p, const YAML::Node& v, const YAML::Node& i) { return p.button_step(v, false, i); }},
      {"set-infrared", {},
       [](Parser& p, const YAML::Node& v, const YAML::Node&) -> step::Action {
         return step::SetInfrared{p.boolean(v, "set-infrared")};
       }},
      {"set-analog", {},
       [](Parser& p, const YAML::Node& v, const YAML::Node&) -> step::Action {
         // The value is written as "pin=source". It becomes an ordinary Set under the key
         // "analog." plus the pin's name from analog_pin, so it is played just as a `set` step is.
         return p.value(v, "set-analog", [](const std::string& t) -> step::Action {
           const auto [pin, source] = split_assignment(t);
           parse_analog(source);  // checked now, so a bad source fails before the run
           return step::Set{"analog." + std::string(analog_pin(pin)), std::string(source)};
         });
       }},
      {"set", {}, [](Parser& p, const YAML::Node& v, const YAML::Node&) { return p.set_step(v); }},
      {"inject", {},
       [](Parser& p, const YAML::Node& v, const YAML::Node&) -> step::Action {
         return p.value(v, "inject", [](const std::string& t) -> step::Action {
           // inject and clear take the same fault names and differ only in the `on` flag of the
           // Inject step they build.
           if (auto f = fault_from(t)) return step::Inject{*f, true};
           throw InputError("unknown fault " + quoted(t) + " (known: " + fault_names() + ")");
         });
       }},
      {"clear", {},
       [](Parser& p, const YAML::Node& v, const YAML::Node&) -> step::Action {
         return p.value(v, "clear", [](const std::string& t) -> step::Action {
           if (auto f = fault_from(t)) return step::Inject{*f, false};
           throw InputError("unknown fault " + quoted(t) + " (known: " + fault_names() + ")");
         });
       }},
      {"send-console", {},
       [](Parser& p, const YAML::Node& v, const YAML::Node&) -> step::Action {
         return step::SendConsole{p.scalar(v, "send-console text")};
       }},
      {"expect-console", {kWithin},
       [](Parser& p, const YAML::Node& v, const YAML::Node&) -> step::Action {
         // The plain scalar form means "contains", with at_end left false.
         if (!v.IsMap()) return step::ExpectConsole{p.scalar(v, "expect-console text")};
         p.check_keys(v, "expect-console", {"contains", "ends-with"});
         const bool at_end = bool(v["ends-with"]);
         // Exactly one of `contains:` and `ends-with:` must be present; both together are refused,
         // and so is neither.
         if (at_end == bool(v["contains"])) throw p.error(v, "expect-console takes contains: or ends-with:");
         return step::ExpectConsole{p.scalar(at_end ? v["ends-with"] : v["contains"], "expect-console text"), at_end};
       }},
      {"expect-lcd", {kWithin}, [](Parser& p, const YAML::Node& v, const YAML::Node&) { return p.expect_lcd(v); }},
      {"expect-pin", {kWithin}, [](Parser& p, const YAML::Node& v, const YAML::Node&) { return p.expect_pin(v); }},
      {"expect-led-bar", {kWithin},
       [](Parser& p, const YAML::Node& v, const YAML::Node&) -> step::Action {
         // A size of 0 accepts a pattern of any non-empty length.
         return step::ExpectLedBar{p.pattern(v, "expect-led-bar", "#.?", 0)};
       }},
      {"expect-leds", {kWithin},
       [](Parser& p, const YAML::Node& v, const YAML::Node&) -> step::Action {
         std::string leds = p.pattern(v, "expect-leds", "10#.?", kLedCount);
         // Maps '1' to '#' and '0' to '.', so ExpectLeds only ever holds '#', '.' and '?'. For
         // example, "1?0#" becomes "#?.#".
         for (char& c : leds) c = c == '1' ? '#' : c == '0' ? '.' : c;
         return step::ExpectLeds{leds};
       }},
      {"expect-pwm", {kWithin}, [](Parser& p, const YAML::Node& v, const YAML::Node&) { return p.expect_pwm(v); }},
      {"expect-halt", {kWithin}, [](Parser& p, const YAML::Node& v, const YAML::Node&) { return p.expect_halt(v); }},
  };
  return table;
}

void Parser::check_keys(const YAML::Node& map, std::string_view step,
                        std::initializer_list<std::string_view> allowed) const {
  // Throws at the first key that is not allowed, listing the allowed keys in the order the caller
  // gave them.
  for (const auto& kv : map) {
    const std::string key = scalar(kv.first, "key");
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    std::string list;
    for (auto a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    throw error(kv.first, "unknown field " + quoted(key) + " in " + std::string(step) + " (expected " + list + ")");
  }
}

double Parser::fraction(const YAML::Node& n, std::string_view what) const {
  // The text is trimmed before the percent test, so "50%", " 50% " and "0.5" all give 0.5. Nothing
  // here checks the result's range.
  return value(n, what, [](const std::string& t) {
    const std::string_view v = trim(t);
    if (v.ends_with('%')) return parse_number(v.substr(0, v.size() - 1)) / kPercent;
    return parse_number(v);
  });
}

std::string Parser::pattern(const YAML::Node& n, std::string_view what, std::string_view chars,
                            std::size_t size) const {
  const std::string p = scalar(n, what);
  // The bar's length is a board setting that the command line may still change: checked when it runs.
  const bool size_ok = size == 0 ? !p.empty() : p.size() == size;
  if (!size_ok || p.find_first_not_of(chars) != std::string::npos)
    throw error(n, std::string(what) + " " + quoted(p) + ": expected " + (size ? std::to_string(size) : "a row") +
                       " of the characters " + std::string(chars));
  return p;
}

step::Action Parser::key_step(const YAML::Node& v, bool press, const YAML::Node& item) {
  const std::string text = scalar(v, "key");
  const auto key = keypad_key(text);
  if (!key)
    throw error(v, "unknown key " + quoted(text) + " (expected one of " + std::string(kKeypadKeys) +
                       "; quote * and #)");
  if (!press) return step::ReleaseKey{*key};
  // `hold` is read from the list item beside the keyword, not from the keyword's value. Without it
  // the step leaves the key pressed until a later release.
  const YAML::Node hold = item[std::string(kHold)];
  return step::PressKey{*key, hold ? std::optional(duration(hold, kHold)) : std::nullopt};
}

step::Action Parser::button_step(const YAML::Node& v, bool press, const YAML::Node& item) {
  const std::string text = scalar(v, "button");
  const auto n = button_number(text);
  if (!n) throw error(v, "unknown button " + quoted(text) + " (expected BTN1, BTN2, BTN3, BTN4 or B1)");
  if (!press) return step::ReleaseButton{*n};
  const YAML::Node hold = item[std::string(kHold)];
  return step::PressButton{*n, hold ? std::optional(duration(hold, kHold)) : std::nullopt};
}

step::Action Parser::set_step(const YAML::Node& v) {
  std::string key, val;
  // `at` is where errors point: the setting's value node in the map form, or the whole value in
  // the "key=value" form. value_node lives until the function returns, so the pointer stays valid.
  const YAML::Node* at = &v;
  YAML::Node value_node;
  if (v.IsMap()) {
    if (v.size() != 1) throw error(v, "set takes one setting per step");
    const auto kv = *v.begin();
    key = scalar(kv.first, "setting");
    val = scalar(kv.second, key);
    value_node = kv.second;
    at = &value_node;
  } else {
    // The string form splits "key=value" with split_assignment; its complaints come back labelled
    // "set" with this node's line.
    const auto [k, x] = value(v, "set", [](const std::string& t) {
      auto [a, b] = split_assignment(t);
      return std::pair(std::string(a), std::string(b));
    });
    key = k;
    val = x;
  }
  // A key that names no setting is left for apply_setting to refuse, with the list of keys.
  const Setting* setting = nullptr;
  try {
    setting = find_setting(key);
  } catch (const InputError&) {
  }
  // Only settings marked `live` may change during a run. Any other known key is refused here and
  // pointed to `settings:`.
  if (setting && !setting->live)
    throw error(*at, "setting " + quoted(key) + " is fixed when the board is built: put it under settings:");
  // Checked now against a copy of the settings, so a bad value is found where it is written.
  sim::board::BoardSettings scratch = settings_;
  try {
    apply_setting(scratch, key, val);
  } catch (const InputError& e) {
    throw error(*at, std::string("set: ") + e.what());
  }
  return step::Set{key, val};
}

step::Action Parser::expect_lcd(const YAML::Node& v) {
  if (!v.IsMap()) throw error(v, "expect-lcd takes {line: 1 or 2, text: ... or contains: ...}");
  check_keys(v, "expect-lcd", {"line", "text", "contains"});
  if (!v["line"]) throw error(v, "expect-lcd needs line: 1 or 2");
  // The line number must be 1 or 2 (kLcdLines), and anything else is refused with this node's
  // line.
  const int line = static_cast<int>(value(v["line"], "line", [](const std::string& t) { return parse_count(t, 1, kLcdLines); }));
  const bool contains = bool(v["contains"]);
  // Exactly one of `text:` (the whole line) and `contains:` must be given.
  if (contains == bool(v["text"])) throw error(v, "expect-lcd needs one of text: (whole line) or contains:");
  return step::ExpectLcd{line, scalar(contains ? v["contains"] : v["text"], "lcd text"), contains};
}

step::Action Parser::expect_pin(const YAML::Node& v) {
  // Level words are matched exactly and are case-sensitive; "1" and "0" are also accepted below,
  // as high and low.
  static constexpr std::array<std::pair<std::string_view, sim::Level>, 4> kLevels{{
      {"low", sim::Level::Low}, {"high", sim::Level::High},
      {"floating", sim::Level::Floating}, {"conflict", sim::Level::Conflict}}};
  std::string net, level;
  if (v.IsMap()) {
    check_keys(v, "expect-pin", {"net", "level"});
    if (!v["net"] || !v["level"]) throw error(v, "expect-pin needs net: and level:");
    net = scalar(v["net"], "net");
    level = scalar(v["level"], "level");
  } else {
    // The string form is "net=level", split in the same way as the string form of set.
    const auto [n, l] = value(v, "expect-pin", [](const std::string& t) {
      auto [a, b] = split_assignment(t);
      return std::pair(std::string(a), std::string(b));
    });
    net = n;
    level = l;
  }
  for (const auto& [word, lvl] : kLevels)
    if (level == word) return step::ExpectPin{net, lvl};
  if (level == "1") return step::ExpectPin{net, sim::Level::High};
  if (level == "0") return step::ExpectPin{net, sim::Level::Low};
  throw error(v, "bad level " + quoted(level) + " (expected high, low, floating or conflict)");
}

step::Action Parser::expect_pwm(const YAML::Node& v) {
  if (!v.IsMap()) throw error(v, "expect-pwm takes {running:, frequency:, tolerance:, duty:, duty-tolerance:}");
  check_keys(v, "expect-pwm", {"running", "frequency", "tolerance", "duty", "duty-tolerance"});
  // Tolerances keep the struct's defaults of 0.01 unless they are given. Giving only tolerances is
  // refused below, because at least one of running, frequency or duty must be checked.
  step::ExpectPwm e;
  if (v["running"]) e.running = boolean(v["running"], "running");
  if (v["frequency"]) e.frequency_hz = value(v["frequency"], "frequency", [](const std::string& t) { return parse_frequency(t); });
  // The frequency tolerance is relative and goes through fraction, so "1%" and "0.01" mean the
  // same.
  if (v["tolerance"]) e.frequency_tolerance = fraction(v["tolerance"], "tolerance");
  if (v["duty"]) e.duty = fraction(v["duty"], "duty");
  if (v["duty-tolerance"]) e.duty_tolerance = fraction(v["duty-tolerance"], "duty-tolerance");
  if (!e.running && !e.frequency_hz && !e.duty) throw error(v, "expect-pwm needs running:, frequency: or duty:");
  return e;
}

step::Action Parser::expect_halt(const YAML::Node& v) {
  step::ExpectHalt e;
  // Shared by the map form and the bare-scalar form, so both accept the same halt kind names and
  // give the same error.
  const auto kind = [&](const YAML::Node& n) {
    const std::string k = scalar(n, "kind");
    const auto parsed = halt_kind_from(k);
    if (!parsed) throw error(n, "unknown halt kind " + quoted(k) + " (known: " + halt_kind_names() + ")");
    return *parsed;
  };
  if (v.IsMap()) {
    check_keys(v, "expect-halt", {"kind", "where"});
    if (v["kind"]) e.kind = kind(v["kind"]);
    if (v["where"]) e.where = scalar(v["where"], "where");
  } else if (!v.IsNull()) {
    e.kind = kind(v);
  }
  return e;
}

void Parser::parse_settings(const YAML::Node& map) {
  if (!map.IsMap()) throw error(map, "settings: must map setting names to values");
  // Settings are applied straight to the caller's settings, in the order the file writes them.
  for (const auto& kv : map) {
    const std::string key = scalar(kv.first, "setting");
    // The null check comes before scalar so that the message points at the key's line, since an
    // empty value has no line of its own. clipped keeps a long or odd key short in the message.
    if (kv.second.IsNull()) throw error(kv.first, clipped(key) + " needs a value");
    const std::string val = scalar(kv.second, clipped(key));
    try {
      apply_setting(settings_, key, val);
    } catch (const InputError& e) {
      throw error(kv.first, e.what());
    }
  }
}

Step Parser::parse_step(const YAML::Node& item) {
  if (!item.IsMap()) throw error(item, "a step is a map such as `- delay: 100ms`");
  if (item.size() == 0) throw error(item, "an empty step (a step is a map such as `- delay: 100ms`)");
  const Keyword* found = nullptr;
  YAML::Node value_node;
  // Every key is compared with every keyword, so an item that names two keywords is refused even
  // when each would be valid alone.
  for (const auto& kv : item) {
    const std::string key = scalar(kv.first, "step");
    for (const auto& k : keywords()) {
      if (k.name != key) continue;
      if (found) throw error(kv.first, "one step per list item: " + quoted(found->name) + " and " + quoted(key));
      found = &k;
      value_node = kv.second;
    }
  }
  if (!found) {
    // The error names the item's first key, which may be an option such as timeout when the
    // keyword itself is misspelt.
    const std::string first = scalar(item.begin()->first, "step");
    throw error(item.begin()->first, "unknown step " + quoted(first) + " (known: " + scenario_step_names() + ")");
  }
  for (const auto& kv : item) {
    // Scalar() is safe to call here, because the first pass already ran scalar on every key of the
    // item.
    const std::string key = kv.first.Scalar();
    if (key != found->name && std::find(found->options.begin(), found->options.end(), key) == found->options.end())
      throw error(kv.first, quoted(key) + " is not an option of " + std::string(found->name));
    // Said here, at the key: an empty value has no line of its own.
    if (kv.second.IsNull() && key != kAnyHalt) throw error(kv.first, key + " needs a value");
  }
  Step s;
  // The step's line is where the item's map begins, which is normally the line of its dash.
  s.line = item.Mark().line + 1;
  s.keyword = std::string(found->name);
  s.action = found->parse(*this, value_node, item);
  // `within` can only be present for keywords that list it, because the option check above refuses
  // it elsewhere. A step without it keeps 0.
  if (const YAML::Node w = item[std::string(kWithin)]) s.within = duration(w, kWithin);
  return s;
}

Scenario Parser::parse(const YAML::Node& root) {
  if (!root.IsMap()) throw error(root, "a scenario is a map with steps: (and optionally name:, timeout:, settings:)");
  check_keys(root, "the scenario", {"name", "timeout", "settings", "steps"});
  // Every top-level key must have a value. An empty `steps:` gets the message about a list rather
  // than "needs a value".
  for (const auto& kv : root)
    if (kv.second.IsNull())
      throw error(kv.first, kv.first.Scalar() == "steps" ? "steps: must be a list of steps" : kv.first.Scalar() + " needs a value");
  Scenario sc;
  sc.file = file_;
  if (root["name"]) sc.name = scalar(root["name"], "name");
  // `timeout:` and `settings:` are read before `steps:` wherever they stand in the file. The
  // default timeout therefore reaches every wait-console step, and set steps are checked against
  // the scenario's settings.
  if (root["timeout"]) default_timeout_ = duration(root["timeout"], "timeout");
  if (root["settings"]) parse_settings(root["settings"]);
  const YAML::Node steps = root["steps"];
  // Points at the steps node when it exists but is not a sequence, and at the root when it is
  // missing.
  if (!steps || !steps.IsSequence()) throw error(steps ? steps : root, "steps: must be a list of steps");
  // Steps are kept in file order, and the first bad step throws, so no partly parsed scenario is
  // ever returned.
  for (const auto& item : steps) sc.steps.push_back(parse_step(item));
  return sc;
}

}  // namespace

std::string scenario_step_names() {
  std::string names;
  // Keyword names joined with ", " in table order, the same list that the unknown-step message
  // shows.
  for (const auto& k : Parser::keywords()) names += (names.empty() ? "" : ", ") + std::string(k.name);
  return names;
}

Scenario load_scenario(const std::string& path, sim::board::BoardSettings& settings) {
  const std::string text = read_scenario_text(path);
  YAML::Node root;
  try {
    // yaml-cpp's DeepRecursion derives from ParserException, so it must be caught first to get its
    // own message.
    root = YAML::Load(text);
  } catch (const YAML::DeepRecursion& e) {
    throw InputError(path + ":" + std::to_string(e.mark.line + 1) + ": nested deeper than a scenario ever is");
  } catch (const YAML::ParserException& e) {
    // The library's message may quote the file's bytes: made printable, kept short.
    throw InputError(path + ":" + std::to_string(e.mark.line + 1) + ": malformed YAML: " + clipped(e.msg));
  }
  // Nothing but blanks and comments.
  if (root.IsNull()) throw InputError(path + ":1: empty scenario (expected steps:)");
  try {
    // Any yaml-cpp exception that escapes the parser is still given a file:line prefix; its mark
    // may be -1, so the line is clamped to 1.
    return Parser(path, settings).parse(root);
  } catch (const YAML::Exception& e) {
    // A shape the checks above did not foresee: still one line with the place.
    throw InputError(path + ":" + std::to_string(std::max(e.mark.line, 0) + 1) + ": " + clipped(e.msg));
  }
}

}  // namespace torval::tools
