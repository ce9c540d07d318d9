/*
 * Checks the text helpers, limit checks, date texts, bit strings and allocated tags against tables
 * of expected results. Edits run through edit_guarded, which copies the input into a buffer padded
 * with guard bytes and fails if any byte after the text's terminator changes. Each edit is
 * therefore tested both for its result and for writing past the text. Functions that return a
 * static buffer are checked by comparing pointers across calls. The date texts read a fixed
 * virtual clock that Delay moves forward.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "clock.h"
#include "fixed_clock.h"
#include "genutil_text.h"
#include "utility.h"
#include "test_numbers.h"

namespace {

using test_support::kNaN;

// Runs an in-place edit on a copy that sits inside a guarded buffer, so a write past the text
// shows up as changed guard bytes.
template <typename Fn>
std::string edit_guarded(const std::string& in, Fn fn) {
  // The buffer holds the text, its terminator, then 16 guard bytes of '#'; for "ab" the vector
  // holds 19 bytes, with guards at 3 to 18.
  std::vector<char> buf(in.size() + 1 + 16, '#');
  std::copy(in.begin(), in.end(), buf.begin());
  // The copy leaves out in's terminator, so it is placed by hand; an edit that shortens the text
  // writes an earlier one and may rewrite this byte.
  buf[in.size()] = '\0';
  fn(buf.data());
  // Only bytes after the original terminator are guarded, and a changed guard reports its index,
  // which shows how far the write ran.
  for (std::size_t k = in.size() + 1; k < buf.size(); ++k) EXPECT_EQ(buf[k], '#') << "guard " << k;
  // Reading up to the first NUL gives whatever text the edit left, so a trim that writes an
  // earlier terminator yields the shortened string.
  return std::string(buf.data());
}

struct TrimCase {
  const char* name;
  std::string in;
  std::string out;
};

// The table sets the rule: leading and trailing runs of blanks and of \b, \n, \r, \f, \t and \v
// are removed, and each of those six inside the text becomes one blank. Every other byte,
// including escape, DEL and bytes above 0x7F, is kept as it stands.
TEST(Trimws, CleansInPlace) {
  const std::vector<TrimCase> cases = {
      {"empty", "", ""},
      {"blanks only", "     ", ""},
      {"crlf only", "\r\n", ""},
      {"padded reply", "  4418A  \n", "4418A"},
      {"tab inside", "1\t2", "1 2"},
      {"controls become inner blanks", "A\tB\r\n", "A B"},
      {"all six control spaces", "\b\n\r\f\t\vX\b\n\r\f\t\v", "X"},
      {"inner control spaces kept as blanks", "a\b\f\vb", "a   b"},
      {"escape kept", "\x1b[0m ok ", "\x1b[0m ok"},
      {"other controls kept", "\x01x\x7f", "\x01x\x7f"},
      {"inner blanks kept", " a  b ", "a  b"},
      {"nothing to do", "+1.234E-03", "+1.234E-03"},
      {"high bytes kept", "\xe9t\xe9", "\xe9t\xe9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The inner expectation checks that trimws returns its argument, and the outer one compares
    // the cleaned text.
    EXPECT_EQ(edit_guarded(c.in, [](char* t) { EXPECT_EQ(trimws(t), t); }), c.out);
  }
}

TEST(Trimws, LongTextsStayInsideTheCallersText) {
  // Far longer than the replies the drivers pass: cleaned the same way, nothing written beyond.
  std::string body(5000, 'x');
  // The tab 2500 bytes in must still become a blank, while the three leading blanks and the
  // trailing \r\n plus three blanks are dropped.
  body[2500] = '\t';
  std::string expect = body;
  expect[2500] = ' ';
  EXPECT_EQ(edit_guarded("   " + body + "\r\n   ", [](char* t) { trimws(t); }), expect);
  EXPECT_EQ(edit_guarded(std::string(400, ' '), [](char* t) { trimws(t); }), "");
}

TEST(Trimws, BlankPrefilledReplyBuffer) {
  char reply[301];
  // This mimics a reply buffer pre-filled with 300 blanks and ended at index 300.
  std::fill(reply, reply + 300, ' ');
  reply[300] = '\0';
  // Only 36 bytes are copied, the reply with its line feed but without its terminator, so 264
  // blanks follow the \n and all must be trimmed.
  std::memcpy(reply, "HEWLETT-PACKARD,E4418B,GB1234,A1.02\n", 36);
  EXPECT_STREQ(trimws(reply), "HEWLETT-PACKARD,E4418B,GB1234,A1.02");
}

TEST(Trimws, NullText) { EXPECT_EQ(trimws(nullptr), nullptr); }

TEST(CaseEdits, UpperCaseAsciiOnly) {
  EXPECT_EQ(edit_guarded("ab-Cd9", [](char* t) { EXPECT_EQ(Upc(t), t); }), "AB-CD9");
  // Only a to z change: \xe9 stays, as do ` and {, the bytes just below 'a' and just above 'z'.
  EXPECT_EQ(edit_guarded("\xe9z{`", [](char* t) { Upc(t); }), "\xe9Z{`");
  EXPECT_EQ(edit_guarded("usb0 sn", [](char* t) { EXPECT_EQ(up_case_rtn(t), t); }), "USB0 SN");
  EXPECT_EQ(edit_guarded("az AZ", [](char* t) { up_case(t); }), "AZ AZ");
  // Each blank is replaced on its own, so two blanks give two underscores, and the tab stays.
  EXPECT_EQ(edit_guarded("a b\tc  d", [](char* t) { EXPECT_EQ(space_2_undersc(t), t); }), "a_b\tc__d");
  EXPECT_EQ(Upc(nullptr), nullptr);
  EXPECT_EQ(space_2_undersc(nullptr), nullptr);
}

// fn is the function under test, so one table drives StripGS, StripAQL and StripExt.
struct StripCase {
  char* (*fn)(char*);
  const char* name;
  std::string in;
  std::string out;
};

// Each function upper-cases the text and ends it at the first marker, in any case. For example,
// "a_gs_b_GS" is cut at its first "_gs", leaving "A". A marker at the start leaves the empty
// string. StripExt cuts at the first dot anywhere, even one inside a directory name.
TEST(Strip, UpperCasesAndCutsAtFirstMarker) {
  const std::vector<StripCase> cases = {
      {StripGS, "gs marker", "lot12_gs3", "LOT12"},
      {StripGS, "gs first of two", "a_gs_b_GS", "A"},
      {StripGS, "gs absent", "lot_g", "LOT_G"},
      {StripGS, "gs at start", "_GSx", ""},
      {StripAQL, "aql absent", "abc", "ABC"},
      {StripAQL, "aql marker", "part_aql1.0", "PART"},
      {StripExt, "no dot", "name", "NAME"},
      {StripExt, "extension", "run.dat", "RUN"},
      {StripExt, "first dot anywhere", "C:\\my.dir\\run.dat", "C:\\MY"},
      {StripExt, "empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(edit_guarded(c.in, [&](char* t) { EXPECT_EQ(c.fn(t), t); }), c.out);
  }
  EXPECT_EQ(StripExt(nullptr), nullptr);
}

TEST(Strip, LongTextsStayInsideTheCallersText) {
  std::string in(1000, 'a');
  in += "_gs" + std::string(500, 'b');
  // The marker sits 1000 bytes in, so the 500 bytes after it are dropped and nothing past the
  // original text is written.
  EXPECT_EQ(edit_guarded(in, [](char* t) { StripGS(t); }), std::string(1000, 'A'));
}

// first and second are the bounds in each function's own order: LimitCheck and SPCLimitCheck take
// low then high, while IsolLimitCheck takes upper then lower.
struct LimitCase {
  const char* name;
  int (*fn)(double, double, double);
  double first, second, value;
  int expect;
};

// All three return 0 when the value lies within the bounds, bounds included, and 1 otherwise, so
// swapped bounds accept nothing. A NaN value fails, and so does a NaN high or upper bound. A NaN
// low or lower bound is ignored, and only the other bound applies.
TEST(LimitChecks, Table) {
  const std::vector<LimitCase> cases = {
      // LimitCheck(low, high, value)
      {"low bound inclusive", LimitCheck, -1.0, 1.0, -1.0, 0},
      {"high bound inclusive", LimitCheck, -1.0, 1.0, 1.0, 0},
      {"inside", LimitCheck, -1.0, 1.0, 0.25, 0},
      {"just above", LimitCheck, -1.0, 1.0, 1.0000001, 1},
      {"just below", LimitCheck, -1.0, 1.0, -1.0000001, 1},
      {"bounds swapped", LimitCheck, 1.0, -1.0, 0.0, 1},
      {"nan value", LimitCheck, -1.0, 1.0, kNaN, 1},
      {"nan high", LimitCheck, -1.0, kNaN, 0.0, 1},
      {"nan low ignored", LimitCheck, kNaN, 1.0, 0.0, 0},
      {"nan low, value above high", LimitCheck, kNaN, 1.0, 2.0, 1},
      // SPCLimitCheck(low, high, value): 0..10 accepts -5..15
      {"spc widened low inclusive", SPCLimitCheck, 0.0, 10.0, -5.0, 0},
      {"spc widened high inclusive", SPCLimitCheck, 0.0, 10.0, 15.0, 0},
      {"spc beyond widened high", SPCLimitCheck, 0.0, 10.0, 15.1, 1},
      {"spc beyond widened low", SPCLimitCheck, 0.0, 10.0, -5.1, 1},
      {"spc inside raw window", SPCLimitCheck, 0.0, 10.0, 3.0, 0},
      {"spc nan value", SPCLimitCheck, 0.0, 10.0, kNaN, 1},
      {"spc nan high", SPCLimitCheck, 0.0, kNaN, 3.0, 1},
      // IsolLimitCheck(upper, lower, value)
      {"isol inside", IsolLimitCheck, -20.0, -60.0, -30.0, 0},
      {"isol above upper", IsolLimitCheck, -20.0, -60.0, -10.0, 1},
      {"isol below lower", IsolLimitCheck, -20.0, -60.0, -70.0, 1},
      {"isol upper inclusive", IsolLimitCheck, -20.0, -60.0, -20.0, 0},
      {"isol lower inclusive", IsolLimitCheck, -20.0, -60.0, -60.0, 0},
      {"isol nan value", IsolLimitCheck, -20.0, -60.0, kNaN, 1},
      {"isol nan upper", IsolLimitCheck, kNaN, -60.0, -30.0, 1},
      {"isol nan lower ignored", IsolLimitCheck, -20.0, kNaN, -30.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fn(c.first, c.second, c.value), c.expect);
  }
}

// This builds a local broken-down time from calendar values for the Datecode tests. Setting
// tm_isdst to -1 lets mktime work out daylight saving itself.
std::tm local_tm(int year, int month, int day, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  std::mktime(&tm);  // fills in the week day and the day of the year
  return tm;
}

class DateTexts : public ::testing::Test {
 protected:
  // The clock is fixed at 16 Dec 2026 14:03:05, and the date texts read this virtual time.
  test_support::FixedClock clock{2026, 12, 16, 14, 3, 5};
};

TEST_F(DateTexts, FollowTheStationClock) {
  EXPECT_STREQ(getdatetime(), "Dec 16 2026 14:03:05");
  EXPECT_STREQ(gettime(), "14:03:05");
  EXPECT_STREQ(getdate(), "Dec 16 2026");

  char* first = getdatetime();
  // Counting 40 days from 16 Dec, 15 days reach 31 Dec and 25 more give 25 Jan. The extra 3725 s
  // turns 14:03:05 into 15:05:10.
  Delay(40.0 * 86400.0 + 3725.0);  // virtual time: 40 days, 1 h 2 min 5 s later, the next year
  char* second = getdatetime();
  EXPECT_EQ(first, second);  // one static text, overwritten by the second call
  EXPECT_STREQ(second, "Jan 25 2027 15:05:10");
  EXPECT_STREQ(gettime(), "15:05:10");
  EXPECT_STREQ(getdate(), "Jan 25 2027");
}

// The code is the year's last two digits, then a two-digit week. Days before the year's first
// Sunday are week 00, and each Sunday starts the next week. So 2 Jan 2010 gives 1000, Sunday 3 Jan
// gives 1001 and 31 Dec 2012 gives 1253.
TEST(Datecode, YearAndSundayWeek) {
  std::tm mar10 = local_tm(2010, 3, 10, 14, 5, 33);
  std::tm jan2 = local_tm(2010, 1, 2, 0, 0, 0);
  std::tm jan3 = local_tm(2010, 1, 3, 0, 0, 0);  // first Sunday of 2010
  std::tm dec31 = local_tm(2012, 12, 31, 23, 59, 59);
  EXPECT_STREQ(Datecode(&mar10), "1010");
  EXPECT_STREQ(Datecode(&jan2), "1000");
  EXPECT_STREQ(Datecode(&jan3), "1001");
  EXPECT_STREQ(Datecode(&dec31), "1253");
  // Both calls return the same static buffer, so the pointers match whatever the dates.
  EXPECT_EQ(Datecode(&mar10), Datecode(&jan2));
}

TEST(Datecode, NothingFormedGivesNull) {
  EXPECT_EQ(Datecode(nullptr), nullptr);
  std::tm odd = local_tm(2010, 3, 10, 0, 0, 0);
  odd.tm_yday = 700000000;  // a week number too long for the text
  EXPECT_EQ(Datecode(&odd), nullptr);
}

// IntToBin writes the lowest bits of the value, most significant first. For example, 5 with 4 bits
// gives 0101 and with 2 bits gives 01. A count of zero or less gives the empty text, and counts
// over 32 are held to 32.
TEST(IntToBin, Table) {
  struct Case {
    int value, bits;
    const char* out;
  };
  const std::vector<Case> cases = {
      {5, 4, "0101"},
      {5, 2, "01"},
      {-1, 3, "111"},
      {8, 0, ""},
      {8, -4, ""},
      {1, 1, "1"},
      {0, 1, "0"},
      {static_cast<int>(0x80000001u), 32, "10000000000000000000000000000001"},
      {-1, 40, "11111111111111111111111111111111"},  // at most 32 digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + "/" + std::to_string(c.bits));
    EXPECT_STREQ(IntToBin(c.value, c.bits), c.out);
  }
  // The result lives in one static buffer, so both calls return the same pointer.
  EXPECT_EQ(IntToBin(1, 1), IntToBin(2, 2));
}

// GetITag joins the name, an underscore and the decimal index into heap text that the caller frees
// with std::free. The 300-character name with INT_MAX needs 311 characters.
TEST(GetITag, AllocatesNameAndIndex) {
  struct Case {
    const char* name;
    int index;
    std::string out;
  };
  const std::string long_name(300, 'n');
  const std::vector<Case> cases = {
      {"VCC", 3, "VCC_3"},
      {"VCC", -12, "VCC_-12"},
      {"", 0, "_0"},
      {long_name.c_str(), 2147483647, long_name + "_2147483647"},
  };
  for (const auto& c : cases) {
    char* tag = GetITag(c.name, c.index);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(std::string(tag), c.out);
    std::free(tag);
  }
  char* a = GetITag("X", 1);
  char* b = GetITag("X", 1);
  EXPECT_NE(a, b);  // each call owns its own text
  std::free(a);
  std::free(b);
  // A null name yields null, with nothing to free.
  EXPECT_EQ(GetITag(nullptr, 1), nullptr);
}

}  // namespace
