/*
 * Tests for the text form of FTDI targets and for building the target list from a resource map.
 * parse_target has to accept the schemes libftdi, none, sim:<name> and tcp:<host>:<port>
 * "<description>", with blanks trimmed, and it has to refuse every malformed text and give a
 * reason in its error string. configure_from_map asks a lookup for numbered FTDI:: keys and for
 * FTDI::*, then stores the list that configured_targets returns. Every fixture test calls reset
 * afterwards so this shared list does not carry over into the next test.
 */
#include <gtest/gtest.h>

#include <map>

#include "ftd2xx_devices.h"

namespace ft = platform::ftd2xx;

// One accepted text and the fields it should parse to; a scheme that lacks a field expects an
// empty string or port 0.
struct GoodCase {
  const char* text;
  const char* scheme;
  const char* name;
  const char* host;
  int port;
  const char* description;
};

// The sim and tcp cases show that blanks around the whole text and after "sim:" are dropped. They
// also show that brackets around an IPv6 host are removed, and that ports 1 and 65535 are the
// accepted ends of the range.
TEST(FtdiTargets, ParsesEveryForm) {
  const GoodCase cases[] = {
      {"libftdi", "libftdi", "", "", 0, ""},
      {"  none ", "none", "", "", 0, ""},
      {"sim:r7600", "sim", "r7600", "", 0, ""},
      {"sim: r7600-noack", "sim", "r7600-noack", "", 0, ""},
      {"tcp:127.0.0.1:5025 \"QRX-R7600 Synthesizer\"", "tcp", "", "127.0.0.1", 5025, "QRX-R7600 Synthesizer"},
      {"tcp:localhost:1 \"\"", "tcp", "", "localhost", 1, ""},
      {"tcp:[::1]:65535 \"R7600 #2\"", "tcp", "", "::1", 65535, "R7600 #2"},
  };
  for (const auto& c : cases) {
    // Tags each failure with the input text so a failing case in the loop can be identified.
    SCOPED_TRACE(c.text);
    std::string err;
    auto t = ft::parse_target(c.text, &err);
    // ASSERT rather than EXPECT, so the field checks below never dereference an empty result; the
    // parser's reason is printed on failure.
    ASSERT_TRUE(t) << err;
    EXPECT_EQ(t->scheme, c.scheme);
    EXPECT_EQ(t->name, c.name);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->description, c.description);
  }
}

// Each text must be refused and must leave a non-empty reason, including a misspelt scheme, an
// unknown scheme, a bare "sim:" and trailing words.
TEST(FtdiTargets, RefusesBadTextsWithAReason) {
  const char* bad[] = {
      "",
      "libftd",
      "sim:",
      "sim:r7600 extra",
      "tcp:127.0.0.1:5025",                 // no description
      "tcp:127.0.0.1:5025 \"open",          // unterminated
      "tcp:127.0.0.1 \"d\"",                // no port
      "tcp::5025 \"d\"",                    // no host
      "tcp:127.0.0.1:0 \"d\"",              // port out of range
      "tcp:127.0.0.1:+80 \"d\"",            // a port is digits only
      "tcp:127.0.0.1:70000 \"d\"",
      "tcp:127.0.0.1:50x \"d\"",
      "tcp:127.0.0.1:5025 \"d\" trailing",
      "tcp:127.0.0.1:5025 \"a\"b\"",     // a quote ends the description
      "usb:0",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    std::string err;
    EXPECT_FALSE(ft::parse_target(text, &err));
    EXPECT_FALSE(err.empty());
  }
}

class FtdiMapConfig : public ::testing::Test {
 protected:
  void TearDown() override { ft::reset(); }
  // Wraps a copy of the map as a MapLookup; a key that is not in the map answers nullopt, which
  // counts as no line for that key.
  ft::MapLookup lookup_of(std::map<std::string, std::string> m) {
    return [m](const std::string& r) -> std::optional<std::string> {
      auto it = m.find(r);
      if (it == m.end()) return std::nullopt;
      return it->second;
    };
  }
};

// FTDI::2 is missing, so FTDI::3 is never listed; FTDI::* follows as the last entry, which gives
// three targets in all.
TEST_F(FtdiMapConfig, NumberedLinesInOrderUpToTheFirstGapThenTheRest) {
  auto errors = ft::configure_from_map(lookup_of({{"FTDI::0", "sim:b"},
                                                  {"FTDI::1", "tcp:127.0.0.1:9 \"D\""},
                                                  {"FTDI::3", "sim:never"},
                                                  {"FTDI::*", "none"}}));
  EXPECT_TRUE(errors.empty());
  auto t = ft::configured_targets();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].name, "b");
  EXPECT_EQ(t[1].scheme, "tcp");
  EXPECT_EQ(t[2].scheme, "none");
}

// A map with no FTDI keys yields a single libftdi target, but with simulated set it yields an
// empty list.
TEST_F(FtdiMapConfig, NoFtdiLinesGiveLibftdiExceptOnTheSimulatedBench) {
  EXPECT_TRUE(ft::configure_from_map(lookup_of({{"GPIB0::13::INSTR", "sim:x"}})).empty());
  auto t = ft::configured_targets();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].scheme, "libftdi");
  EXPECT_TRUE(ft::configure_from_map(lookup_of({}), /*simulated=*/true).empty());
  EXPECT_TRUE(ft::configured_targets().empty());
}

TEST_F(FtdiMapConfig, AWildcardLineEndsTheNumberedDevices) {
  // The map answers every index that no numbered line names with its FTDI::* line.
  auto wildcard = [](const std::string& r) -> std::optional<std::string> {
    if (r == "FTDI::0") return "sim:a";
    if (r.rfind("FTDI::", 0) == 0) return "libftdi";
    return std::nullopt;
  };
  EXPECT_TRUE(ft::configure_from_map(wildcard).empty());
  auto t = ft::configured_targets();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].name, "a");
  EXPECT_EQ(t[1].scheme, "libftdi");

  // A wildcard naming one simulated device for every index is refused, not listed without end.
  auto every = [](const std::string& r) -> std::optional<std::string> {
    if (r.rfind("FTDI::", 0) == 0) return "sim:a";
    return std::nullopt;
  };
  // The one error must name FTDI::*, and the list must be left empty rather than partly filled.
  auto errors = ft::configure_from_map(every);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("FTDI::*"), std::string::npos);
  EXPECT_TRUE(ft::configured_targets().empty());
}

TEST_F(FtdiMapConfig, BadLinesAreReportedAndLeftOut) {
  // Only FTDI::1 and FTDI::* are reported. The FTDI::3 and FTDI::4 lines do not appear in the
  // resulting list.
  auto errors = ft::configure_from_map(lookup_of({{"FTDI::0", "sim:a"},
                                                  {"FTDI::1", "bogus"},
                                                  {"FTDI::2", "sim:b"},
                                                  {"FTDI::3", "libftdi"},
                                                  {"FTDI::4", "sim:after-the-rest"},
                                                  {"FTDI::*", "tcp:h:1 \"x\""}}));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("FTDI::1"), std::string::npos);
  EXPECT_NE(errors[1].find("FTDI::*"), std::string::npos);
  auto t = ft::configured_targets();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].name, "a");
  EXPECT_EQ(t[1].name, "b");
}

TEST_F(FtdiMapConfig, TheDefaultLookupIsAskedOnFirstUse) {
  int asked = 0;
  // The lambda captures asked by reference, so it is cleared again before the test returns.
  ft::set_default_map_lookup([&](const std::string& r) -> std::optional<std::string> {
    ++asked;
    if (r == "FTDI::*") return "none";
    return std::nullopt;
  });
  std::uint32_t n = 99;
  // The only target is "none", so the count comes back as 0 even though n starts at 99.
  EXPECT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_GT(asked, 0);
  int again = asked;
  FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY);
  EXPECT_EQ(asked, again);  // configured once
  // Clears the default lookup; otherwise it would keep a reference to the local asked after this
  // test ends.
  ft::set_default_map_lookup(nullptr);
}
