// Finding console texts as the console grows byte by byte.
#include <gtest/gtest.h>

#include "tools/runs/text_watch.hpp"

using torval::tools::TextWatch;

TEST(TextWatch, FindsATextArrivingAcrossManyScansOnlyOnce) {
  const std::string full = "\r\n~ TORVAL64 demo by brelt ~\r\n\r\nADC2: 12";
  TextWatch banner("demo by brelt ~\r\n\r\n");
  std::string console;
  std::size_t found_at = 0;
  for (char c : full) {
    console += c;
    if (banner.scan(console) && !found_at) found_at = console.size();
  }
  EXPECT_EQ(found_at, full.find("ADC2"));
  EXPECT_EQ(banner.end(), full.find("ADC2"));
}

TEST(TextWatch, StartsLookingWhereItIsTold) {
  const std::string console = "line\r\nline\r\n";
  TextWatch first("line"), second("line", 4), third("line", 7);
  EXPECT_EQ(*(first.scan(console), first.end()), 4u);
  EXPECT_EQ(*(second.scan(console), second.end()), 10u);
  EXPECT_FALSE(third.scan(console));
}

// The board keeps only a window of the console: a watch fed nothing but the newest chunk
// each time still finds a text that straddles chunks, and reports positions in the whole run.
TEST(TextWatch, FindsTextsAcrossChunksWhenOnlyTheLatestIsKept) {
  const std::string full = "ADC2: 12\r\nACC WHO_AM_I: 33\tFLASH JEDEC: ef 40 16\t\r\nADC2: 13\r\n";
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u}) {
    SCOPED_TRACE(chunk);
    TextWatch jedec("FLASH JEDEC: ef 40 16"), second_adc("ADC2", 1), absent("ADC3");
    for (std::size_t at = 0; at < full.size(); at += chunk) {
      const std::string_view window = std::string_view(full).substr(at, chunk);
      jedec.scan(window, at);
      second_adc.scan(window, at);
      absent.scan(window, at);
    }
    EXPECT_EQ(jedec.end(), full.find("FLASH JEDEC: ef 40 16") + 21);
    EXPECT_EQ(second_adc.end(), full.rfind("ADC2") + 4);
    EXPECT_FALSE(absent.found());
  }
}
