// The C-locale formatter under a decimal-comma locale, as a station program may set one.
#include "c_locale.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <string>

namespace {

// The whole process in de_DE.UTF-8 for one test (setlocale, as a station program calls it).
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* now = std::setlocale(LC_ALL, nullptr);
    // setlocale may return null; "C" is then restored afterwards.
    saved_ = now ? now : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 here (the _de_DE entry fails instead)";
  }
  // Restores the locale for the whole process, so later tests run with the locale they had before.
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

  // What the process's own printf makes of a number now.
  static std::string plain(const char* fmt, double v) {
    char out[64];
    std::snprintf(out, sizeof out, fmt, v);
    return out;
  }

 private:
  std::string saved_;
};

TEST_F(CommaLocale, NumbersKeepTheirPointAndTheProcessKeepsItsComma) {
  // If the locale did not really give a comma, the cases below would prove nothing.
  ASSERT_EQ(plain("%.1f", 1.5), "1,5");
  struct Case {
    const char* fmt;
    double v;
    const char* out;
  } cases[] = {{"FREQ %fMHZ", 800.0, "FREQ 800.000000MHZ"},
               {":TRIG:LEV %.3f", 0.25, ":TRIG:LEV 0.250"},
               {":MEAS:DEF THR,PERC,%+.1f", 90.0, ":MEAS:DEF THR,PERC,+90.0"},
               {"%+.8E", -12.34, "-1.23400000E+01"},
               {"%g", 2.5e-7, "2.5e-07"}};
  for (const Case& c : cases) {
    EXPECT_EQ(StrPrintfC(c.fmt, c.v), c.out);
    char fixed[64];
    // The return value is the length of the whole text, as snprintf's is.
    EXPECT_EQ(SnPrintfC(fixed, sizeof fixed, c.fmt, c.v), static_cast<int>(std::string(c.out).size()));
    EXPECT_STREQ(fixed, c.out);
    EXPECT_EQ(plain("%.1f", 1.5), "1,5") << "the thread's locale is back after " << c.fmt;
  }
  {
    CLocaleScope c;
    EXPECT_EQ(plain("%.1f", 1.5), "1.5");
    {
      CLocaleScope inner;
      EXPECT_EQ(plain("%.1f", 1.5), "1.5");
    }
    EXPECT_EQ(plain("%.1f", 1.5), "1.5") << "an inner scope leaves the outer one's locale";
  }
  EXPECT_EQ(plain("%.1f", 1.5), "1,5");
}

TEST_F(CommaLocale, LongTextsWholeAndFixedBuffersCutAndTerminated) {
  std::string list;
  for (int k = 0; k < 200; ++k) list += StrPrintfC("%s%.6f", k ? "," : "", 1e9 + k * 0.5);
  // Each number is 17 characters (ten digits, a point, six decimals), and there are 199 commas
  // between them.
  EXPECT_EQ(list.size(), 200u * 17u + 199u);  // past the formatter's first buffer
  EXPECT_EQ(StrPrintfC("%s", list.c_str()), list);
  // With a decimal comma, the second number would read ",1000000000,500000".
  EXPECT_EQ(list.find(",1000000000,5"), std::string::npos);
  EXPECT_NE(list.find(",1000000000.500000,"), std::string::npos);
  char small[8];
  // The full text "1234.500" is 8 characters. The buffer holds 7 of them and the NUL, so the
  // result is cut to "1234.50" while 8 is still returned.
  EXPECT_EQ(SnPrintfC(small, sizeof small, "%.3f", 1234.5), 8);
  EXPECT_STREQ(small, "1234.50");
}

TEST_F(CommaLocale, ErrorTextsInTheCLocale) {
  EXPECT_EQ(StrErrorC(ENOENT), "No such file or directory");
  EXPECT_EQ(StrErrorC(ENOSPC), "No space left on device");
}

}  // namespace
