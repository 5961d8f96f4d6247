// Finding console texts as the console grows byte by byte.
#include <gtest/gtest.h>

#include "tools/text_watch.hpp"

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
