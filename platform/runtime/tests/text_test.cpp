/*
 * Tests platform::text: trimming, ASCII-only case rules, splitting with empty pieces kept,
 * whole-text integer parsing with range limits, and number parsing fixed to the C locale. The
 * number test runs its cases under "C" and, where installed, under a decimal-comma locale. It
 * restores the earlier LC_NUMERIC at the end.
 */
#include "text.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>

namespace text = platform::text;

TEST(Text, TrimCaseAndCompare) {
  EXPECT_EQ(text::trim(" \t\r\n ab c \v\f"), "ab c");
  EXPECT_EQ(text::trim("   "), "");
  // The bytes of é are outside ASCII a–z, so upper leaves them as they are.
  EXPECT_EQ(text::upper("aZ9_é"), "AZ9_é");
  EXPECT_EQ(text::lower("AbC"), "abc");
  EXPECT_TRUE(text::iequal("Hello", "hELLO"));
  EXPECT_FALSE(text::iequal("Hello", "Hell"));
  EXPECT_TRUE(text::istarts_with("ftdi::0", "FTDI::"));
  EXPECT_FALSE(text::istarts_with("FT", "FTDI"));
  EXPECT_TRUE(text::iends_with("file.SIMDEV", ".simdev"));
}

TEST(Text, SplitKeepsEmptyPieces) {
  EXPECT_EQ(text::split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  // Even empty input gives one piece, the empty one.
  EXPECT_EQ(text::split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(text::split("GPIB0::13::INSTR", "::"), (std::vector<std::string>{"GPIB0", "13", "INSTR"}));
  EXPECT_EQ(text::words("  a \t b\n"), (std::vector<std::string>{"a", "b"}));
}

TEST(Text, IntegersAreWholeTexts) {
  struct Case {
    const char* in;
    std::optional<long long> out;
  } cases[] = {{"12", 12},       {"+7", 7},  {"-3", -3},        {"", std::nullopt},   {" 1", std::nullopt},
               {"1 ", std::nullopt}, {"1x", std::nullopt}, {"+-1", std::nullopt}, {"0x10", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(text::parse_int(c.in), c.out) << c.in;
  // 31 parses, but it is above hi = 30, so the result is empty.
  EXPECT_EQ(text::parse_int("31", 0, 30), std::nullopt);
  EXPECT_EQ(text::parse_int32("2147483648"), std::nullopt);
  // INT_MIN is written as -2147483647 - 1 so the expression stays an int.
  EXPECT_EQ(text::parse_int32("-2147483648"), -2147483647 - 1);
}

TEST(Text, NumbersInTheCLocaleWhateverTheProcessLocale) {
  struct Case {
    const char* in;
    std::optional<double> out;
  } cases[] = {{"1.5", 1.5},         {"-2e3", -2000.0},     {"+.5", 0.5},          {"5.", 5.0},
               {"1,5", std::nullopt}, {"", std::nullopt},  {"1e", std::nullopt},  {"inf", std::nullopt},
               {"nan", std::nullopt}, {"0x1p3", std::nullopt}, {"1e999", std::nullopt}, {"1e-999", 0.0},
               {" 1", std::nullopt}};
  // Passing nullptr only queries the locale. The name is copied because the text setlocale returns
  // may be overwritten by the next call.
  const char* before = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = before ? before : "C";
  // A decimal-comma locale when the machine has one; the results must not change.
  for (const char* loc : {"C", "de_DE.UTF-8"}) {
    // A locale the machine lacks is skipped rather than failed.
    if (!std::setlocale(LC_NUMERIC, loc)) continue;
    for (const auto& c : cases) EXPECT_EQ(text::parse_number(c.in), c.out) << c.in << " in " << loc;
    std::size_t used = 0;
    EXPECT_EQ(text::leading_number("  -12.5dBm", &used), -12.5);
    // Two blanks plus the five characters of "-12.5" make 7.
    EXPECT_EQ(used, 7u);
    EXPECT_EQ(text::leading_number("1e+x", &used), 1.0);
    // "e+" without a digit is not an exponent, so only "1" is taken.
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(text::leading_number("dBm", &used), std::nullopt);
    EXPECT_EQ(used, 0u);
    // Beyond the largest double whatever the exponent's sign; below the smallest whatever the digits'.
    EXPECT_EQ(text::parse_number("9" + std::string(400, '0') + "e-3"), std::nullopt);
    // The 1 sits about 400 places after the point, so even times 10^50 it is about 10^-351, below
    // the smallest double.
    EXPECT_EQ(text::parse_number("0." + std::string(400, '0') + "1e50"), 0.0);
    // Too small for a double: zero of its sign, as strtod reads it.
    EXPECT_TRUE(std::signbit(text::parse_number("-1e-999").value_or(1.0)));
    EXPECT_FALSE(std::signbit(text::parse_number("1e-999").value_or(-1.0)));
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}
