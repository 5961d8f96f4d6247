// Reading scenario files: every step form, and one clear file:line message for each mistake.
#include <gtest/gtest.h>

#include <fstream>

#include "command.hpp"
#include "tools/input_error.hpp"
#include "tools/runs/scenario.hpp"

using namespace torval;
using namespace torval::tools;

namespace {

// Pairs the parsed scenario with the board settings that load_scenario fills in from the file's
// settings: block, so one load lets a test check both.
struct Loaded {
  Scenario scenario;
  sim::board::BoardSettings settings;
};

// Writes `yaml` to s.yaml in `dir` and parses it; every call overwrites that same file, so each
// error message in the mistakes test begins with one known path.
Loaded load_text(const test::TempDir& dir, const std::string& yaml) {
  const auto path = (dir / "s.yaml").string();
  std::ofstream(path) << yaml;
  Loaded l;
  l.scenario = load_scenario(path, l.settings);
  return l;
}

// Unwraps the step's action variant as T; if the step parsed to another kind, std::get throws
// std::bad_variant_access and the test fails instead of reading the wrong fields.
template <typename T>
const T& action(const Step& s) {
  return std::get<T>(s.action);
}

}  // namespace

TEST(ScenarioParser, ReadsEveryStepWithItsLineAndOptions) {
  test::TempDir dir;
  const Loaded l = load_text(dir, R"(name: tour
timeout: 3s
settings:
  accelerometer.identity: 0x07
  buttons: active-high
steps:
  - wait-console: "~ TORVAL64 demo by brelt ~\r\n"
  - wait-console: "\t\r\n"
    count: 25
    timeout: 2s
  - delay: 100ms
  - press: "5"
    hold: 150ms
  - press: "*"
  - release: "*"
  - press-button: BTN2
  - release-button: B1
  - set-infrared: high
  - set-analog: PC4=sine:1.65,1.0,5Hz
  - set: {flash.identity: C22017}
  - set: accelerometer.identity=0x3f
  - inject: spi-mode-fault
  - clear: flash-silent
  - expect-console: "ADC2: "
  - expect-console: {ends-with: "IR:0\t"}
  - expect-lcd: {line: 2, contains: "5"}
    within: 1s
  - expect-pin: {net: ACC_CS, level: low}
  - expect-pin: PWM_OUT=high
  - expect-led-bar: "#??....."
  - expect-leds: "1.0#"
  - expect-pwm: {running: true, frequency: 1kHz, tolerance: 0.5%, duty: 49.9%}
  - expect-halt: {kind: error-handler, where: Error_Handler}
    within: 200ms
)");
  const auto& steps = l.scenario.steps;
  // Steps count list items, not lines: options such as count, timeout, hold and within belong to
  // the item above them, so these 23 items span more lines.
  ASSERT_EQ(steps.size(), 23u);
  EXPECT_EQ(l.scenario.name, "tour");
  EXPECT_EQ(l.settings.accelerometer_identity, 0x07);
  // The settings block applies here: buttons: active-high clears button_released_high, and 0x07
  // reaches accelerometer_identity.
  EXPECT_FALSE(l.settings.button_released_high);

  EXPECT_EQ(steps[0].line, 7);
  EXPECT_EQ(action<step::WaitConsole>(steps[0]).text, "~ TORVAL64 demo by brelt ~\r\n");
  // Step 0 gives no timeout of its own, so it takes the scenario's timeout: 3s; step 1's own
  // timeout: 2s overrides it.
  EXPECT_EQ(action<step::WaitConsole>(steps[0]).timeout, sim::seconds(3));  // the scenario's default
  EXPECT_EQ(action<step::WaitConsole>(steps[1]).count, 25u);
  EXPECT_EQ(action<step::WaitConsole>(steps[1]).timeout, sim::seconds(2));
  EXPECT_EQ(steps[2].line, 11);
  EXPECT_EQ(action<step::PressKey>(steps[3]).key, '5');
  EXPECT_EQ(action<step::PressKey>(steps[3]).hold, sim::ms(150));
  // A press without hold leaves hold empty rather than zero.
  EXPECT_EQ(action<step::PressKey>(steps[4]).hold, std::nullopt);
  EXPECT_EQ(action<step::ReleaseKey>(steps[5]).key, '*');
  // The two spellings are read differently: BTN2 is button 2, while B1 is button 0.
  EXPECT_EQ(action<step::PressButton>(steps[6]).button, 2);
  EXPECT_EQ(action<step::ReleaseButton>(steps[7]).button, 0);
  EXPECT_TRUE(action<step::SetInfrared>(steps[8]).high);
  // set-analog becomes a plain Set step keyed analog.PC4, and set in both its map form and its
  // key=value form gives Set steps too.
  EXPECT_EQ(action<step::Set>(steps[9]).key, "analog.PC4");
  EXPECT_EQ(action<step::Set>(steps[10]).key, "flash.identity");
  EXPECT_EQ(action<step::Set>(steps[11]).value, "0x3f");
  // inject turns a fault on; clear gives the same Inject step with on false.
  EXPECT_TRUE(action<step::Inject>(steps[12]).on);
  EXPECT_EQ(action<step::Inject>(steps[13]).fault, sim::board::Fault::FlashSilent);
  EXPECT_FALSE(action<step::Inject>(steps[13]).on);
  // The ends-with map form sets at_end, so the text must close the console rather than appear
  // anywhere in it.
  EXPECT_TRUE(action<step::ExpectConsole>(steps[15]).at_end);
  EXPECT_TRUE(action<step::ExpectLcd>(steps[16]).contains);
  EXPECT_EQ(steps[16].within, sim::seconds(1));
  EXPECT_EQ(action<step::ExpectPin>(steps[17]).level, sim::Level::Low);
  EXPECT_EQ(action<step::ExpectPin>(steps[18]).net, "PWM_OUT");
  // The pattern is stored normalised: in "1.0#" each 1 reads as # and each 0 as ., giving "#..#".
  EXPECT_EQ(action<step::ExpectLeds>(steps[20]).pattern, "#..#");
  const auto& pwm = action<step::ExpectPwm>(steps[21]);
  EXPECT_EQ(pwm.running, true);
  // Units are folded into plain numbers: 1kHz is 1000.0, 0.5% becomes the fraction 0.005 and 49.9%
  // becomes 0.499.
  EXPECT_DOUBLE_EQ(*pwm.frequency_hz, 1000.0);
  EXPECT_DOUBLE_EQ(pwm.frequency_tolerance, 0.005);
  EXPECT_DOUBLE_EQ(*pwm.duty, 0.499);
  EXPECT_EQ(action<step::ExpectHalt>(steps[22]).kind, sim::board::Halt::Kind::ErrorHandler);
  EXPECT_EQ(action<step::ExpectHalt>(steps[22]).where, "Error_Handler");
  EXPECT_EQ(steps[22].within, sim::ms(200));
}

TEST(ScenarioParser, MistakesGiveFileLineAndWhat) {
  struct Case {
    const char* yaml;
    // Only a fragment of the message is checked, so the text after it may add detail.
    const char* message;  // "LINE: text" after the file name
  };
  const std::vector<Case> cases{
      {"steps:\n  - delay: 1s\n  - pres: \"5\"\n", ":3: unknown step \"pres\""},
      {"steps:\n  - delay: 10\n", ":2: delay: bad duration \"10\""},
      {"steps:\n  - press: \"E\"\n", ":2: unknown key \"E\""},
      {"steps:\n  - press-button: BTN9\n", ":2: unknown button \"BTN9\""},
      {"steps:\n  - delay: 1s\n    hold: 1s\n", ":3: \"hold\" is not an option of delay"},
      {"steps:\n  - delay: 1s\n    press: \"1\"\n", ":3: one step per list item"},
      {"steps:\n  - expect-lcd: {line: 3, text: x}\n", ":2: line: bad count \"3\""},
      {"steps:\n  - expect-lcd: {line: 1}\n", ":2: expect-lcd needs one of text:"},
      {"steps:\n  - expect-lcd: {line: 1, txt: x}\n", ":2: unknown field \"txt\" in expect-lcd"},
      {"steps:\n  - expect-pin: {net: LED1, level: up}\n", ":2: bad level \"up\""},
      {"steps:\n  - expect-pwm: {}\n", ":2: expect-pwm needs running:"},
      {"steps:\n  - expect-halt: crashed\n", ":2: unknown halt kind \"crashed\""},
      {"steps:\n  - inject: gremlins\n", ":2: inject: unknown fault \"gremlins\""},
      {"steps:\n  - set: led-bar.stages=4\n", ":2: setting \"led-bar.stages\" is fixed when the board is built"},
      {"steps:\n  - set: {accelerometer.identity: 0x1234}\n", ":2: set: bad byte"},
      {"steps:\n  - set-analog: PC4=sine:1\n", ":2: set-analog: waveform needs"},
      {"steps:\n  - expect-leds: \"10\"\n", ":2: expect-leds \"10\": expected 4"},
      {"settings:\n  colour: blue\nsteps: []\n", ":2: unknown setting \"colour\""},
      {"name: x\nstep:\n  - delay: 1s\n", ":2: unknown field \"step\""},
      {"name: x\n", ":1: steps: must be a list"},
      {"steps:\n  - delay: 1s\n  - press: 5: 6\n  - delay: 1s\n", ":3: malformed YAML"},
      {"steps:\n  - \"delay 1s\"\n", ":2: a step is a map"},
      {"- delay: 1s\n", ":1: a scenario is a map"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    // Every case must throw InputError; a case that loads fails the test and names its YAML.
    try {
      load_text(dir, c.yaml);
      ADD_FAILURE() << c.yaml << "was accepted";
    } catch (const InputError& e) {
      const std::string what = e.what();
      // rfind with position 0 only matches at the start: the message must open with the file's
      // path.
      EXPECT_EQ(what.rfind((dir / "s.yaml").string(), 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << "expected " << c.message << "\n got " << what;
      // Each mistake is reported on a single line.
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

// A file that cannot be opened is reported as InputError, like a mistake inside a file.
TEST(ScenarioParser, MissingFileIsAnInputError) {
  sim::board::BoardSettings s;
  EXPECT_THROW(load_scenario("/no/such/scenario.yaml", s), InputError);
}
