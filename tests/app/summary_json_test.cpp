// The --json summary: the fields CI scripts read, halt as null or as an object, and console
// bytes that are not text.
#include <gtest/gtest.h>

#include "tools/runs/summary.hpp"

using namespace torval;
using namespace torval::tools;

TEST(SummaryJson, RunningBoardGivesEveryFieldAndNullHalt) {
  Summary s;
  s.image = "fw.elf";
  s.console = "\r\n~ TORVAL64 demo by brelt ~\r\n\r\n";
  s.lcd_text = {"TORVAL64        ", "\x01" "5              "};
  s.leds = {true, false, true, false};
  s.led_bar = "#.......";
  s.stepper.position = -3;
  s.stepper.direction = -1;
  s.stepper.coils = {false, false, true, false};
  s.pwm = {true, 1000.0, sim::ms(1), sim::us(499), 12};
  s.virtual_time = sim::ms(2500);
  s.violations = {{sim::ms(5), "LCD", "enable pulse too short"}};
  s.contentions = {{sim::ms(7), "KEYPAD_ROW1+KEYPAD_COL1", {"U1.PA8=high", "U1.PA9=low"}}};
  s.outcome = {0, ""};

  const auto j = nlohmann::json::parse(dump_json(s));
  EXPECT_EQ(j["console"], s.console);
  EXPECT_EQ(j["lcd"][0], "TORVAL64        ");
  EXPECT_EQ(j["lcd"][1].get<std::string>()[0], '\x01');  // a custom glyph's code survives
  EXPECT_EQ(j["leds"], nlohmann::json({true, false, true, false}));
  EXPECT_EQ(j["led_bar"], "#.......");
  EXPECT_EQ(j["stepper"]["position"], -3);
  EXPECT_EQ(j["stepper"]["direction"], -1);
  EXPECT_EQ(j["stepper"]["coils"][2], true);
  EXPECT_EQ(j["pwm"]["running"], true);
  EXPECT_DOUBLE_EQ(j["pwm"]["frequency_hz"].get<double>(), 1000.0);
  EXPECT_DOUBLE_EQ(j["pwm"]["duty"].get<double>(), 0.499);
  EXPECT_TRUE(j["halt"].is_null());
  EXPECT_DOUBLE_EQ(j["virtual_time_s"].get<double>(), 2.5);
  EXPECT_EQ(j["violations"][0]["what"], "enable pulse too short");
  EXPECT_DOUBLE_EQ(j["violations"][0]["time_s"].get<double>(), 0.005);
  EXPECT_EQ(j["contentions"][0]["drivers"][1], "U1.PA9=low");
  EXPECT_EQ(j["passed"], true);
  EXPECT_EQ(j["exit_code"], 0);
}

TEST(SummaryJson, HaltedBoardSaysWhereAndWhyAndBadBytesDoNotStopTheDump) {
  Summary s;
  s.console = "ADC2: 0\xff\xfe";  // a garbled byte on the line must not lose the summary
  s.halt = sim::board::Halt{sim::board::Halt::Kind::ErrorHandler, "Error_Handler", 0x08000abc, std::nullopt,
                            "SPI exchange failed", sim::ms(30), true};
  s.outcome = {1, "the firmware halted"};

  const auto j = nlohmann::json::parse(dump_json(s));
  EXPECT_EQ(j["halt"]["kind"], "error-handler");
  EXPECT_EQ(j["halt"]["where"], "Error_Handler");
  EXPECT_EQ(j["halt"]["pc"], 0x08000abc);
  EXPECT_TRUE(j["halt"]["caller"].is_null());
  EXPECT_EQ(j["halt"]["interrupts_masked"], true);
  EXPECT_EQ(j["passed"], false);
  EXPECT_EQ(j["message"], "the firmware halted");
  EXPECT_EQ(j["console"].get<std::string>().rfind("ADC2: 0", 0), 0u);
  EXPECT_DOUBLE_EQ(j["pwm"]["duty"].get<double>(), 0.0);  // no period measured: no division by zero
}

TEST(SummaryJson, CursorLineCountsFromOneAsOnThePanel) {
  struct CursorCase {
    int board_line;  // the board's index: 0, 1, or -1 off the window
    nlohmann::json shown;
  };
  const CursorCase kCases[] = {{0, 1}, {1, 2}, {-1, nullptr}};
  for (const auto& c : kCases) {
    Summary s;
    s.lcd_cursor.line = c.board_line;
    s.lcd_cursor.column = 3;
    const auto j = nlohmann::json::parse(dump_json(s));
    EXPECT_EQ(j["lcd_cursor"]["line"], c.shown) << c.board_line;
    EXPECT_EQ(j["lcd_cursor"]["column"], 3);
  }
}

// The readable console replaces bytes that are not UTF-8; the base64 form keeps every byte,
// and the count says how much the whole run wrote (the console itself is its last window).
TEST(SummaryJson, ConsoleIsAlsoGivenAsExactBytes) {
  Summary s;
  s.console = std::string("ok \xff\xfe\x00 \x80!", 9);
  s.console_bytes = 1'000'000;

  const auto j = nlohmann::json::parse(dump_json(s));
  EXPECT_EQ(j["console_base64"], "b2sg//4AIIAh");
  EXPECT_EQ(j["console_bytes"], 1'000'000);
  EXPECT_EQ(j["console"].get<std::string>().rfind("ok ", 0), 0u);
}
