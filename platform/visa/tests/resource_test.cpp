/*
 * Checks the resource-name parser and the resource map. parse_resource and canonical either turn a
 * VISA resource name into one spelling or refuse it with a reason. parse_map reads map text into
 * ordered pattern lines, and match picks the target of the first line that fits a resource.
 * use_map_text, reload, map_target, map_file and map_error work on the process-wide active map, so
 * every test that installs a map or changes the environment ends with reload to leave the map the
 * environment gives.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "options.h"
#include "visa.h"
#include "visa_map.h"
#include "visa_resource.h"

using namespace platform::visa;

// The canonical form upper-cases the interface, adds board 0 when none is given, appends ::INSTR
// when the class is missing, and writes USB ids as four-digit hex whether they were given in
// decimal or hex. A TCPIP INSTR name gets the device name inst0, and a GPIB secondary address that
// was given is kept.
TEST(ResourceName, ParsesEachInterfaceToItsCanonicalForm) {
  struct Row {
    const char* text;
    const char* canonical;
  } rows[] = {
      {"GPIB::13::0::INSTR", "GPIB0::13::0::INSTR"},
      {"gpib1::7::instr", "GPIB1::7::INSTR"},
      {"GPIB0::22", "GPIB0::22::INSTR"},
      {"USB0::0x0957::0x2B18::MY12345678::INSTR", "USB0::0x0957::0x2B18::MY12345678::INSTR"},
      {"USB::2391::1560::SN1::0::INSTR", "USB0::0x0957::0x0618::SN1::0::INSTR"},
      {"ASRL1::INSTR", "ASRL1::INSTR"},
      {"asrl12", "ASRL12::INSTR"},
      {"TCPIP::192.168.0.200::50000::SOCKET", "TCPIP0::192.168.0.200::50000::SOCKET"},
      {"TCPIP0::scope.lab::INSTR", "TCPIP0::scope.lab::inst0::INSTR"},
  };
  for (const Row& r : rows) {
    std::string why;
    auto res = parse_resource(r.text, &why);
    // ASSERT stops at the first row that does not parse, so canonical is never handed an empty
    // result.
    ASSERT_TRUE(res) << r.text << ": " << why;
    EXPECT_EQ(canonical(*res), r.canonical) << r.text;
  }
}

// Refusals cover empty text, GPIB addresses out of range or not numeric, too many fields, a bad
// board suffix, USB ids beyond 16 bits or not numbers, a USB name without a serial, a serial port
// without a number, TCPIP ports 0 or 99999, a SOCKET without a port, an empty host, an unhandled
// interface and a number too large for an integer.
TEST(ResourceName, RefusesMalformedNamesWithAReason) {
  const char* bad[] = {"",
                       "GPIB::31::INSTR",
                       "GPIB::x::INSTR",
                       "GPIB::13::0::1::INSTR",
                       "GPIB::-1::INSTR",
                       "GPIBx::1::INSTR",
                       "USB0::0x10000::1::S::INSTR",
                       "USB0::0x0957::0x0618::INSTR",
                       "USB0::zz::0x0618::S::INSTR",
                       "ASRL::INSTR",
                       "ASRLx::INSTR",
                       "TCPIP::host::0::SOCKET",
                       "TCPIP::host::99999::SOCKET",
                       "TCPIP::host::SOCKET",
                       "TCPIP::::5025::SOCKET",
                       "VXI::1::INSTR",
                       "GPIB::99999999999999999999::INSTR"};
  for (const char* b : bad) {
    std::string why;
    EXPECT_FALSE(parse_resource(b, &why)) << b;
    EXPECT_NE(why.find("bad resource name"), std::string::npos) << b;
  }
}

// A name within the bound whose canonical form (ids spelt out, ::INSTR added) would pass it.
TEST(ResourceName, ANameWhoseCanonicalFormIsTooLongIsRefused) {
  // The prefix is 14 bytes, so the serial has 498 and the name is exactly 512. Its canonical form
  // spells out 0x0007 and 0x0004 and adds ::INSTR, which goes past 512, so it is refused.
  const std::string serial(512 - std::string("USB0::0x7::4::").size(), 'o');
  std::string why;
  EXPECT_FALSE(parse_resource("USB0::0x7::4::" + serial, &why));
  EXPECT_NE(why.find("too long"), std::string::npos) << why;
  // The fixed canonical parts "USB0::0x0007::0x0004::" and "::INSTR" come to 29 bytes, so fits has
  // 483. The input is then 497 bytes and its canonical form exactly 512.
  const std::string fits(512 - std::string("USB0::0x0007::0x0004::::INSTR").size(), 'o');
  auto r = parse_resource("USB0::0x7::4::" + fits, &why);
  ASSERT_TRUE(r) << why;
  // A canonical form of exactly 512 bytes must itself parse.
  EXPECT_TRUE(parse_resource(canonical(*r), &why)) << why;
}

TEST(ResourceMap, BadLinesNameFileLineAndFault) {
  struct Row {
    const char* text;
    const char* expect;
  } rows[] = {
      {"GPIB::13::INSTR sim:pm\n", "bench.map line 1: missing '='"},
      {"# fine\n\nGPIB::13::INSTR = warp:pm\n", "bench.map line 3: unknown target 'warp:pm'"},
      {"TCPIP::h::5025::SOCKET = tcp:h:99999\n", "bench.map line 1: target 'tcp:h:99999': bad port '99999'"},
      {"TCPIP::h::5025::SOCKET = tcp:h:x1\n", "line 1: target 'tcp:h:x1': bad port 'x1'"},
      {"TCPIP::h::5025::SOCKET = tcp:h:+80\n", "line 1: target 'tcp:h:+80': bad port '+80'"},
      {"ASRL1::INSTR = serial:/dev/x?baud=-9600\n", "unknown option 'baud=-9600'"},
      {"GPIB::1::INSTR = gpib:+0\n", "line 1: target 'gpib:+0': bad board number"},
      {"TCPIP::h::5025::SOCKET = tcp:h\n", "line 1: target 'tcp:h': expected tcp:HOST:PORT"},
      {"GPIB::13::INSTR =\n", "line 1: no target after '='"},
      {" = sim:pm\n", "line 1: no resource before '='"},
      {"GPIB::77::INSTR = sim:pm\n", "line 1: bad resource name 'GPIB::77::INSTR'"},
      {"GPIB::1::INSTR = gpib:zero\n", "line 1: target 'gpib:zero': bad board number"},
      {"GPIB::1::INSTR = sim:\n", "line 1: target 'sim:' names no simulated device"},
      {"GPIB::1::INSTR = tcp:h:1?end=maybe\n", "unknown option 'end=maybe'"},
  };
  for (const Row& r : rows) {
    std::string why;
    EXPECT_FALSE(parse_map(r.text, "bench.map", &why)) << r.text;
    EXPECT_NE(why.find(r.expect), std::string::npos) << "got: " << why;
  }
}

// Lines are tried in order against the canonical resource, without regard to case. A '*' captures
// text that $1 puts into the target. A trailing '#' comment and the spaces before it are cut, but
// a '#' inside double quotes stays. Names the parser does not know, such as FTDI and DAQ, match as
// text and their targets go unchecked.
TEST(ResourceMap, FirstMatchingLineWinsInCanonicalForm) {
  std::string why;
  auto map = parse_map(
      "GPIB0::13::INSTR = sim:pm?addr=13   # meter\n"
      "GPIB::*::INSTR = tcp:gateway:12$1\n"
      "ASRL*::INSTR = serial:/dev/ttyUSB$1\n"
      "TCPIP::*::50000::SOCKET = sim:r7650\n"
      "FTDI::0 = tcp:localhost:7000 \"QRX-R7600 # B\"\n"
      "DAQ::1 = whatever text\n",
      "m", &why);
  ASSERT_TRUE(map) << why;
  struct Row {
    const char* resource;
    const char* target;  // "" : no line
  } rows[] = {
      {"GPIB::13::0::INSTR", "sim:pm?addr=13"},  // a line without secondary serves any secondary
      {"gpib0::13::instr", "sim:pm?addr=13"},
      {"GPIB::5::0::INSTR", "tcp:gateway:125"},
      {"GPIB::5::INSTR", "tcp:gateway:125"},
      {"ASRL3::INSTR", "serial:/dev/ttyUSB3"},
      {"TCPIP::192.168.0.200::50000::SOCKET", "sim:r7650"},
      {"TCPIP::192.168.0.200::5025::SOCKET", ""},
      {"USB0::0x0957::0x0618::SN::INSTR", ""},
      {"FTDI::0", "tcp:localhost:7000 \"QRX-R7600 # B\""},
      {"ftdi::0", "tcp:localhost:7000 \"QRX-R7600 # B\""},
      {"DAQ::1", "whatever text"},
      {"DAQ::2", ""},
  };
  for (const Row& r : rows) {
    auto t = match(*map, r.resource);
    if (*r.target) {
      ASSERT_TRUE(t) << r.resource;
      EXPECT_EQ(*t, r.target) << r.resource;
    } else {
      // gtest builds the streamed message only when the expectation fails, so t holds a value
      // whenever *t is evaluated.
      EXPECT_FALSE(t) << r.resource << " -> " << *t;
    }
  }
}

// Each star is lazy: it takes the fewest bytes that let the rest of the pattern match, and the
// last one takes what is left. In the 21-star pattern, 800 bytes with no 'b' must fail; once a 'b'
// is appended, the first three stars capture nothing.
TEST(ResourceMap, EachStarTakesTheShortestTextThatLetsTheRestMatch) {
  const std::string many_stars = [] {
    std::string p = "DAQ::";
    for (int k = 0; k < 20; ++k) p += "*a";
    return p + "*b";
  }();
  const std::string long_text = "DAQ::" + std::string(800, 'a');
  struct Row {
    std::string pattern, resource;
    std::string target;  // "" : no match
  } rows[] = {
      {"DAQ::*.*.*", "DAQ::1.2.3.4", "[1][2][3.4]"},
      {"DAQ::**x", "DAQ::abx", "[][ab][]"},
      {"DAQ::*b*", "DAQ::abcb", "[a][cb][]"},
      {"DAQ::*B*", "daq::AbcB", "[A][cB][]"},  // without regard to case, captured as written
      {"DAQ::a*", "DAQ::a", "[][][]"},
      {"DAQ::*x", "DAQ::abc", ""},
      {many_stars, long_text, ""},
      {many_stars, long_text + "b", "[][][]"},
      {"DAQ::*a*a*", long_text, "[][][" + std::string(798, 'a') + "]"},
  };
  for (const Row& r : rows) {
    std::string why;
    // Only $1 to $3 appear in the target, and a capture the pattern lacks comes out empty, as with
    // the single star of "DAQ::a*".
    auto map = parse_map(r.pattern + " = [$1][$2][$3]\n", "m", &why);
    ASSERT_TRUE(map) << why;
    auto t = match(*map, r.resource);
    if (!r.target.empty()) {
      ASSERT_TRUE(t) << r.pattern << " " << r.resource.substr(0, 40);
      EXPECT_EQ(*t, r.target) << r.pattern;
    } else {
      EXPECT_FALSE(t) << r.pattern << " -> " << *t;
    }
  }
}

// use_map_text replaces the active map, so map_target answers from the installed text.
TEST(ResourceMap, ActiveMapServesOtherLayersLines) {
  ASSERT_TRUE(use_map_text("FTDI::0 = sim:r7600\nDAQ::1 = sim:trigger\n", "t.map"));
  EXPECT_EQ(map_target("FTDI::0").value_or(""), "sim:r7600");
  EXPECT_EQ(map_target("DAQ::1").value_or(""), "sim:trigger");
  EXPECT_FALSE(map_target("FTDI::1"));
  // A refused install leaves its reason in map_error, naming the file and line.
  EXPECT_FALSE(use_map_text("FTDI::0\n", "t.map"));
  EXPECT_NE(map_error().find("t.map line 1: missing '='"), std::string::npos);
  // Restores the map the environment gives, so later tests do not see t.map.
  reload();
}

// A map file named by LIBGPIB_VISA_MAP is read on reload. Its line without a secondary or class
// serves GPIB0::3::0::INSTR.
TEST(ResourceMap, FoundThroughTheEnvironmentOrTheSimulatedBench) {
  char path[] = "/tmp/visa_map_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = "GPIB::3 = tcp:gateway:1234\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  ::setenv("LIBGPIB_VISA_MAP", path, 1);
  reload();
  EXPECT_EQ(map_file(), path);
  EXPECT_EQ(map_target("GPIB0::3::0::INSTR").value_or(""), "tcp:gateway:1234");
  // --sim: the simulated bench's map, whatever the environment says. A program without the
  // simulated station has none: nothing is on the bench, not even what LIBGPIB_VISA_MAP names.
  platform::options().sim = true;
  ::unsetenv("LIBGPIB_VISA_SIM_MAP");
  // With the sim option on and LIBGPIB_VISA_SIM_MAP unset, reload leaves no map file and no error,
  // and every lookup misses.
  reload();
  EXPECT_EQ(map_file(), "");
  EXPECT_EQ(map_error(), "");
  EXPECT_FALSE(map_target("GPIB0::3::0::INSTR"));
  EXPECT_FALSE(map_target("ASRL4::INSTR"));
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  // viOpen of an unmapped resource fails as not found rather than as a setup error.
  EXPECT_EQ(viOpen(rm, "GPIB::3::0::INSTR", 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
  char desc[VI_FIND_BUFLEN];
  viStatusDesc(rm, VI_ERROR_RSRC_NFOUND, desc);
  EXPECT_NE(std::string(desc).find("GPIB0::3::0::INSTR is not on the simulated bench (no resource map)"),
            std::string::npos)
      << desc;
  viClose(rm);
  // LIBGPIB_VISA_SIM_MAP names the simulated bench's map.
  ::setenv("LIBGPIB_VISA_SIM_MAP", path, 1);
  // LIBGPIB_VISA_SIM_MAP takes effect only after reload.
  reload();
  EXPECT_EQ(map_file(), path);
  EXPECT_EQ(map_target("GPIB0::3::0::INSTR").value_or(""), "tcp:gateway:1234");
  ::unsetenv("LIBGPIB_VISA_SIM_MAP");
  platform::options().sim = false;
  ::unsetenv("LIBGPIB_VISA_MAP");
  ::unlink(path);
  // Reloads last, after the option, both variables and the file are gone, so later tests start
  // from the plain environment.
  reload();
}
