// Block headers, byte order, the array conversions and the stability factor.
#include <cmath>
#include <cstring>

#include "vna_fixture.h"

namespace {

const std::string kBlock120(120, 'x');

}  // namespace

TEST_F(VnaTest, BlockHeaderTable) {
  struct Case {
    std::string reply;  // what the analyzer sends, END on its last byte
    int result;
    int istart;
    int size_buf;
    std::string header;
    const char* popup;  // "Fatal Error" text, "" for none
  };
  const Case cases[] = {
      {"#3120" + kBlock120, 120, 5, 3, "#3120", ""},
      {"#0", 0, 2, 0, "#0", ""},
      {"#6000016abcdefghijklmnop", 16, 8, 6, "#6000016", ""},
      {std::string("#A\x44\x06", 4), 1604, 4, -1, std::string("#A\x44\x06", 4), ""},  // low byte first
      {std::string("#A\x00\x01", 4), 256, 4, -1, std::string("#A\0\x01", 4), ""},
      {"#7" + std::string(7, '1'), -1, -1, -1, "", "Byte count string is 7 characters.  Expected max of 6.\n"},
      {"#/1", -1, -1, -1, "", "Byte count string is / characters.  Expected max of 6.\n"},
      {"#B12", -1, -1, -1, "", "Byte count string is B characters.  Expected max of 6.\n"},
      {"1#3120", -1, -1, -1, "", "Header string began with 1, expected #\n"},  // a stray completion reply
      // The high bit set reads as negative, with no popup: the readers refuse the length.
      {std::string("#A\xff\xfe", 4), -257, 4, -1, std::string("#A\xff\xfe", 4), ""},
      {"#A\x05", -1, -1, -1, "", "Read 1 bytes for header size. Expected 2 byte binary size. \n"},
      {"#5123", -1, -1, -1, "", "Read 3 bytes, Expected 5 byte count string.\n"},
      // The second byte missing: a count character below '0', shown as nothing.
      {"#", -1, -1, -1, "", "Byte count string is  characters.  Expected max of 6.\n"},
      // The length digits as a decimal number is read: blanks first, a sign, up to another character.
      {"#3 12" + std::string(12, 'x'), 12, 5, 3, "#3 12", ""},
      {"#31a2", 1, 5, 3, "#31a2", ""},
      {"#3-12", -12, 5, 3, "#3-12", ""},
      {"#3abc", -1, -1, -1, "", "Read 0 bytes, Expected 3 byte count string.\n"},
      {"#2  ", -1, -1, -1, "", "Read 0 bytes, Expected 2 byte count string.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::printable(c.reply));
    // A header cut short: on a line-framed stream the line feed standing for its END is read as
    // one more header byte.
    if (test_support::over_the_wire() && (c.reply == "#A\x05" || c.reply == "#5123" || c.reply == "#")) continue;
    SetUp();
    raw_replies({c.reply});
    VnaInstrument vna = open(836);
    istart = size_buf = -1;
    Wrtana(vna.handle, "DATA?");
    EXPECT_EQ(GetBinaryHeader(&vna), c.result);
    if (*c.popup) {
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popups()[0].title, "Fatal Error");
      EXPECT_EQ(popups()[0].text, c.popup);
      EXPECT_STREQ(msg_string2, c.popup);
    } else {
      EXPECT_TRUE(popups().empty());
      EXPECT_EQ(istart, c.istart);
      EXPECT_EQ(size_buf, c.size_buf);
      EXPECT_EQ(std::string(header_string, static_cast<std::size_t>(c.istart)), c.header);
      EXPECT_EQ(header_string[c.istart], '\0');
    }
  }
}

TEST_F(VnaTest, HeaderOfASilentAnalyzer) {
  scripted({});
  VnaInstrument vna = open(8753);
  EXPECT_EQ(GetBinaryHeader(&vna), -1);
  EXPECT_EQ(popup_texts(), Commands{"Header string began with , expected #\n"});
}

TEST(VnaConversions, SwapReversesEachValue) {
  float v[2];
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(v, bytes, sizeof v);
  EXPECT_EQ(SwapFloatBytes(v, 2), 2);
  unsigned char out[8];
  std::memcpy(out, v, sizeof out);
  const unsigned char expected[8] = {4, 3, 2, 1, 8, 7, 6, 5};
  EXPECT_EQ(std::memcmp(out, expected, 8), 0);
}

TEST(VnaConversions, RealImaginaryToDbAndBack) {
  struct Case {
    float re, im;
    float mag, deg;  // after Ri2ma
    float db;        // after Ma2dba
  };
  const Case cases[] = {
      {3.0f, 4.0f, 5.0f, 53.130100f, 13.979400f},
      {0.0f, 0.0f, 0.0f, 0.0f, -99.99f},
      {-1.0f, 0.0f, 1.0f, 180.0f, 0.0f},
      {0.0f, -0.5f, 0.5f, -90.0f, -6.0206f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.re) + "," + std::to_string(c.im));
    float p[2] = {c.re, c.im};
    EXPECT_EQ(Ri2ma(1, 1, p), 1);
    EXPECT_NEAR(p[0], c.mag, 1e-5);
    EXPECT_NEAR(p[1], c.deg, 1e-4);
    Ma2dba(1, 1, p);
    EXPECT_NEAR(p[0], c.db, 1e-4);
    EXPECT_EQ(Dba2Ri(1, 1, p), 1);
    if (c.mag == 0.0f) {
      // -99.99 dB is not nothing: a small magnitude comes back.
      EXPECT_GT(p[0], 0.0f);
      EXPECT_LT(p[0], 2e-5f);
    } else {
      EXPECT_NEAR(p[0], c.re, 1e-4);
      EXPECT_NEAR(p[1], c.im, 1e-4);
    }
  }
  // 180 degrees comes back through the single-precision constant: not exactly 0.
  float half[2] = {0.0f, 180.0f};
  Dba2Ri(1, 1, half);
  EXPECT_FLOAT_EQ(half[0], -1.0f);
  EXPECT_NE(half[1], 0.0f);
  EXPECT_LT(std::fabs(half[1]), 1e-6f);
}

TEST(VnaConversions, StabilityFactorOfAKnownTwoPort) {
  // Point 1: S11 0.5, S21 2, S12 0.1, S22 0.4 (all real): delta 0.2 - 0.2 = 0 and
  // K = (1 - 0.25 - 0.16 + 0) / (2 * 0.2) = 1.475. Point 0 holds another two-port.
  const float s[4] = {0.5f, 2.0f, 0.1f, 0.4f};
  std::vector<float> storage(4 * 3 * 2, 0.0f);
  for (int d = 0; d < 4; ++d) {
    storage[static_cast<std::size_t>(2 * (d * 2 + 0))] = -3.0f;
    storage[static_cast<std::size_t>(2 * (d * 2 + 1))] = static_cast<float>(20.0 * std::log10(s[d]));
  }
  const std::vector<float> before = storage;
  EXPECT_NEAR(GetKfactor(storage.data(), 2, 1), 1.475, 1e-5);
  EXPECT_EQ(storage, before) << "the caller's data stays as it was";
  // S11 = S22 = 0.2 at 180 degrees, S21 = S12 = 0.1: delta = 0.04 - 0.01 = 0.03 and
  // K = (1 - 0.04 - 0.04 + 0.0009) / (2 * 0.01) = 46.045.
  const float t[4][2] = {{-13.9794f, 180.0f}, {-20.0f, 0.0f}, {-20.0f, 0.0f}, {-13.9794f, 180.0f}};
  std::vector<float> two(4 * 2 * 2, 0.0f);
  for (int d = 0; d < 4; ++d) {
    two[static_cast<std::size_t>(2 * d)] = t[d][0];
    two[static_cast<std::size_t>(2 * d + 1)] = t[d][1];
  }
  EXPECT_NEAR(GetKfactor(two.data(), 1, 0), 46.045, 1e-3);
  EXPECT_EQ(GetKfactor(two.data(), 1, 1), 0.0) << "an index outside the trace";
  EXPECT_EQ(GetKfactor(nullptr, 1, 0), 0.0);
}

TEST_F(VnaTest, StorageAndItsArrays) {
  Owned<float> sp(Getspmem(4, 3));
  ASSERT_TRUE(sp);
  for (int k = 0; k < 4 * 4 * 2; ++k) {
    EXPECT_EQ(sp.get()[k], 0.0f);
    sp.get()[k] = static_cast<float>(k);
  }
  double a[8][3];
  EXPECT_EQ(GetArraysFromSparam(sp.get(), 3, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]), 0);
  // Trace d starts at pair d * 3: S21's first values are pairs 3, 4, 5.
  EXPECT_EQ(a[2][0], 6.0);
  EXPECT_EQ(a[3][2], 11.0);
  EXPECT_EQ(a[7][2], 23.0);
  double x[3], y[3];
  EXPECT_EQ(GetArraysFromSingleSparam(sp.get(), 3, x, y), 0);
  EXPECT_EQ(y[1], 3.0);
  EXPECT_EQ(GetArraysFromSparam(nullptr, 3, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]), -1);
  EXPECT_EQ(GetArraysFromSingleSparam(nullptr, 3, x, y), -1);

  EXPECT_EQ(Getspmem(0, 10), nullptr);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popups()[0].title, "getspmem");
  EXPECT_EQ(popups()[0].text, "Insufficient memory for s data");
}
