// What a page may send: each command parsed to what the run loop applies, and every kind of
// malformed or out-of-range message refused with a reason instead of reaching the board.
#include <gtest/gtest.h>

#include "web/command.hpp"
#include "web/web_server.hpp"

using namespace torval::web;
using nlohmann::json;

namespace {
// The analog ceiling handed to every parse: 3.3 V is accepted as a reading and 3.31 V is refused,
// so the upper end is inclusive.
constexpr double kVref = 3.3;
}

// Each message is parsed and the expected alternative is taken with std::get, which throws
// std::bad_variant_access if the parser chose a different command kind.
TEST(Command, WellFormedMessages) {
  using Action = command::Key::Action;
  const auto key = [](std::string_view m) { return std::get<command::Key>(*parse_command(m, kVref).command); };
  EXPECT_EQ(key(R"({"cmd":"press","key":"5"})").key, '5');
  EXPECT_EQ(key(R"({"cmd":"press","key":"5"})").action, Action::Press);
  EXPECT_EQ(key(R"({"cmd":"release","key":"#"})").action, Action::Release);
  // The keypad key is stored in upper case, so a lower-case letter such as "d" arrives as 'D'.
  EXPECT_EQ(key(R"({"cmd":"latch","key":"d"})").key, 'D');  // letters in either case

  // Button names map to an index: "BTN2" gives 2 and "B1" gives 0, so both name forms are
  // accepted.
  const auto button = std::get<command::Button>(*parse_command(R"({"cmd":"button","button":"BTN2","pressed":true})", kVref).command);
  EXPECT_EQ(button.button, 2);
  EXPECT_TRUE(button.pressed);
  EXPECT_EQ(std::get<command::Button>(*parse_command(R"({"cmd":"button","button":"B1","pressed":false})", kVref).command).button, 0);

  const auto analog = std::get<command::Analog>(*parse_command(R"({"cmd":"analog","pin":"PC4","volts":3.3})", kVref).command);
  EXPECT_EQ(analog.pin, "PC4");
  EXPECT_DOUBLE_EQ(analog.volts, 3.3);

  // "max" leaves factor empty, meaning no speed limit; a number such as 0.5 is stored as the
  // factor.
  EXPECT_FALSE(std::get<command::Speed>(*parse_command(R"({"cmd":"speed","speed":"max"})", kVref).command).factor);
  EXPECT_EQ(std::get<command::Speed>(*parse_command(R"({"cmd":"speed","speed":0.5})", kVref).command).factor, 0.5);
  EXPECT_TRUE(std::get<command::Pause>(*parse_command(R"({"cmd":"pause","paused":true})", kVref).command).paused);
  EXPECT_TRUE(std::get<command::Infrared>(*parse_command(R"({"cmd":"infrared","high":true})", kVref).command).high);
  // Fields a command does not use, like "extra" here, are ignored rather than refused.
  EXPECT_TRUE(std::holds_alternative<command::Reset>(*parse_command(R"({"cmd":"reset","extra":1})", kVref).command));
}

TEST(Command, MalformedMessagesAreRefusedWithAReason) {
  struct Case {
    std::string message;
    const char* why;
  };
  // The order of checks shows in the expected reasons: 1e999 overflows a double, so the JSON
  // parser rejects it before any range check. The byte 0xff is not UTF-8 and is also reported as
  // "not JSON". The padding pushes the message past kMaxMessageBytes whatever it contains.
  const Case cases[] = {
      {"", "not JSON"},
      {"press 5", "not JSON"},
      {"{\"cmd\":\"press\",", "not JSON"},
      {"[1,2]", "not a JSON object"},
      {"42", "not a JSON object"},
      {"{}", "no \"cmd\""},
      {R"({"cmd":7})", "\"cmd\" is not a string"},
      {R"({"cmd":"format-disk"})", "unknown command \"format-disk\""},
      {R"({"cmd":"press"})", "no \"key\""},
      {R"({"cmd":"press","key":"Z"})", "no keypad key \"Z\""},
      {R"({"cmd":"press","key":"55"})", "no keypad key \"55\""},
      {R"({"cmd":"press","key":5})", "\"key\" is not a string"},
      {R"({"cmd":"button","button":"BTN9","pressed":true})", "no button \"BTN9\""},
      {R"({"cmd":"button","button":"BTN1","pressed":"yes"})", "\"pressed\" is not true or false"},
      {R"({"cmd":"analog","pin":"PA0","volts":1})", "no analog input \"PA0\""},
      {R"({"cmd":"analog","pin":"PC4","volts":3.31})", "volts outside 0..vref"},
      {R"({"cmd":"analog","pin":"PC4","volts":-0.1})", "volts outside 0..vref"},
      {R"({"cmd":"analog","pin":"PC4","volts":"1"})", "\"volts\" is not a number"},
      {R"({"cmd":"analog","pin":"PC4","volts":1e999})", "not JSON"},
      {R"({"cmd":"speed","speed":0})", "speed outside 1/64..1024"},
      {R"({"cmd":"speed","speed":1e6})", "speed outside 1/64..1024"},
      {R"({"cmd":"speed","speed":"fast"})", "\"speed\" is not a number"},
      {R"({"cmd":"pause"})", "no \"paused\""},
      {std::string(R"({"cmd":"reset","pad":")") + std::string(kMaxMessageBytes, 'x') + "\"}", "message too long"},
      {std::string("{\"cmd\":\"press\",\"key\":\"\xff\"}"), "not JSON"},  // not UTF-8
  };
  for (const Case& c : cases) {
    const ParsedCommand p = parse_command(c.message, kVref);
    // Only the first 60 characters are printed, because the overlong case would otherwise flood
    // the failure output.
    EXPECT_FALSE(p.command) << c.message.substr(0, 60);
    EXPECT_EQ(p.error, c.why) << c.message.substr(0, 60);
  }
}

// Frames queued while the sender was busy become one: the newest state, every append kept.
TEST(StateFrames, MergeKeepsTheNewestStateAndEveryAppend) {
  StateFrame pending{{{"time", 1.0}, {"leds", {false, false, false, false}}},
                     {{"console", "ADC2: "}, {"scope", {{"pwm", {{0.1, 1}}}, {"dropped", 2}}}}};
  // Merging follows fixed rules: newer state keys overwrite older ones, while keys absent from the
  // newer frame, like leds, are kept. Console text is concatenated, scope arrays are appended,
  // "dropped" counts are added (2 + 3 = 5), and a new append key such as violations is taken as
  // is.
  merge_frame(pending, {{{"time", 2.0}},
                        {{"console", "4095"}, {"violations", {{{"what", "x"}}}},
                         {"scope", {{"pwm", {{0.2, 0}}}, {"ain", {{0.2, 1.0, 0.0}}}, {"dropped", 3}}}}});
  EXPECT_EQ(pending.state["time"], 2.0);
  EXPECT_EQ(pending.state["leds"], json({false, false, false, false}));
  EXPECT_EQ(pending.appends["console"], "ADC2: 4095");
  EXPECT_EQ(pending.appends["violations"].size(), 1u);
  EXPECT_EQ(pending.appends["scope"]["pwm"], json({{0.1, 1}, {0.2, 0}}));
  EXPECT_EQ(pending.appends["scope"]["ain"].size(), 1u);
  EXPECT_EQ(pending.appends["scope"]["dropped"], 5);
}

// A reset while frames were queued: what the old run sent last is not part of the new run's logs.
TEST(StateFrames, MergeAcrossAResetKeepsOnlyTheNewRunsAppends) {
  StateFrame pending{{{"boot", 0}, {"time", 9.0}}, {{"console", "ADC2: 4095"}, {"violations", {{{"what", "x"}}}}}};
  // The change of "boot" from 0 to 1 marks a new run. Both state and appends are replaced
  // outright, so the old console text and violations disappear.
  merge_frame(pending, {{{"boot", 1}, {"time", 0.1}}, {{"console", "~ TORVAL64"}}});
  EXPECT_EQ(pending.state, json({{"boot", 1}, {"time", 0.1}}));
  EXPECT_EQ(pending.appends, json({{"console", "~ TORVAL64"}}));
  // With the same boot value, merging goes back to concatenating, so the console text becomes "~
  // TORVAL64 demo".
  merge_frame(pending, {{{"boot", 1}, {"time", 0.2}}, {{"console", " demo"}}});
  EXPECT_EQ(pending.appends["console"], "~ TORVAL64 demo");
}

TEST(StateFrames, ChangesCarryOnlyWhatDiffers) {
  // state_changes updates last in place, so each call compares against everything reported so far.
  json last = json::object();
  const json first = {{"time", 1.0}, {"leds", {true, false, false, false}}, {"bar", "........"}};
  EXPECT_EQ(state_changes(last, first), first);  // a page that knows nothing gets everything
  // The same frame sent a second time yields an empty object, since nothing differs from last.
  EXPECT_EQ(state_changes(last, first), json::object());
  const json next = {{"time", 1.5}, {"leds", {true, false, false, false}}, {"bar", "#......."}};
  // The leds field is unchanged, so it is left out of the result.
  EXPECT_EQ(state_changes(last, next), json({{"time", 1.5}, {"bar", "#......."}}));
  // A field left out (the speed while paused) keeps its last value rather than being cleared.
  EXPECT_EQ(state_changes(last, json({{"time", 1.5}})), json::object());
  // The bar value is still the one recorded two calls earlier, because the partial frame did not
  // clear it.
  EXPECT_EQ(last["bar"], "#.......");
}
