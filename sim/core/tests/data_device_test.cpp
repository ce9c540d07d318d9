/*
 * Tests how a device file's text becomes an instrument: parse_device turns dialogues, properties
 * with get/set formats and limits, per-port terminators and error replies into a sim::Instrument,
 * which is then driven by writing a command and reading the reply. Bad files must fail with a
 * reason that names the file and line. The bench is shown to load device files from a registered
 * directory by file stem and to hand back the same instrument on a second lookup. A last test
 * plays a description written in the SCPI language through the shared row player.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench.h"
#include "data_device.h"
#include "scpi_table.h"

namespace {

// The rows below depend on these values: the range default 10 printed with "%.6E" gives
// "1.000000E+01", and replies end in "\n" on every port except serial, which uses "\r\n".
const char kDmm[] = R"(# A plain multimeter
terminators all "\n" "\n"
terminators serial "\r\n" "\r\n"
dialogue "*IDN?" "HEWLETT-PACKARD,34401A,0,11-5-2"
dialogue "*RST" ""
errors "SYST:ERR?" "+0,\"No error\""
error command "-100,\"Command error\""
error query "-113,\"Undefined header\""
error range "-222,\"Data out of range\""
property range float 10 min=0.1 max=1000
  get "VOLT:RANGE?" "%.6E"
  set "VOLT:RANGE {}"
property func text VOLT values=VOLT,CURR
  get "FUNC?" "\"%s\""
  set "FUNC {}" "OK"
property avg int 4 min=1 max=100
  get "AVER:COUN?" "%d"
  set "AVER:COUN {}"
)";

// Returns "(none)" when the read yields nothing, so silent commands can sit in the same table as
// replies. The default GPIB port uses the "all" terminators.
std::string ask(sim::Instrument& i, const std::string& cmd, sim::Port p = sim::Port::gpib) {
  i.write(p, cmd, true);
  auto o = i.read(p);
  return o ? o->bytes : "(none)";
}

TEST(DeviceFile, DialoguesPropertiesAndTheErrorQueue) {
  std::string why;
  auto dmm = sim::parse_device(kDmm, "dmm.simdev", &why);
  ASSERT_TRUE(dmm) << why;
  struct Row {
    const char* sent;
    const char* reply;
  } rows[] = {
      {"*idn?", "HEWLETT-PACKARD,34401A,0,11-5-2\n"},
      {"*RST", "(none)"},
      {"VOLT:RANGE?", "1.000000E+01\n"},
      {"volt:range 100", "(none)"},
      {"VOLT:RANGE?", "1.000000E+02\n"},
      {"VOLT:RANGE 5000", "(none)"},  // out of limits: kept, range error queued
      {"VOLT:RANGE abc", "(none)"},
      {"VOLT:RANGE?", "1.000000E+02\n"},
      {"FUNC curr", "OK\n"},
      {"FUNC?", "\"curr\"\n"},
      {"FUNC OHMS", "OK\n"},
      {"AVER:COUN 2.5", "(none)"},
      {"AVER:COUN 16", "(none)"},
      {"AVER:COUN?", "16\n"},
      {"BOGUS", "(none)"},
      {"BOGUS?", "(none)"},
      {"SYST:ERR?", "-222,\"Data out of range\"\n"},
      {"SYST:ERR?", "-222,\"Data out of range\"\n"},
      {"SYST:ERR?", "-222,\"Data out of range\"\n"},
      {"SYST:ERR?", "-222,\"Data out of range\"\n"},
      {"SYST:ERR?", "-100,\"Command error\"\n"},
      {"SYST:ERR?", "-113,\"Undefined header\"\n"},
      {"SYST:ERR?", "+0,\"No error\"\n"},
  };
  // By the expected replies, the four refused settings (5000, abc, OHMS, 2.5) each queue the range
  // error, BOGUS queues the command error and BOGUS? the query error, oldest first, then the empty
  // reply. The refused sets leave the range at 100, and a text value is echoed as sent ("curr").
  for (const Row& r : rows) EXPECT_EQ(ask(*dmm, r.sent), r.reply) << r.sent;
  // The serial port takes "\r" on the command and answers with its own "\r\n" terminator.
  EXPECT_EQ(ask(*dmm, "*IDN?\r", sim::Port::serial), "HEWLETT-PACKARD,34401A,0,11-5-2\r\n");
  ask(*dmm, "BOGUS");
  // *CLS has no dialogue line here, yet the test expects it to empty the queue that BOGUS just
  // filled.
  ask(*dmm, "*CLS");
  EXPECT_EQ(ask(*dmm, "SYST:ERR?"), "+0,\"No error\"\n");
}

TEST(DeviceFile, BadFilesNameTheLine) {
  struct Row {
    const char* text;
    const char* expect;
  } rows[] = {
      {"dialogue \"*IDN?\"\n", "x.simdev line 1: expected: dialogue"},
      {"\n\nwhatever 1\n", "x.simdev line 3: unknown item 'whatever'"},
      {"dialogue \"a\" \"b\n", "line 1: unterminated text"},
      {"dialogue \"a\\q\" \"b\"\n", "line 1: unknown escape \\q"},
      {"property p float abc\n", "line 1: default 'abc' is not a number"},
      {"property p float 1 min=2\n", "line 1: default outside min..max"},
      {"property p float 1\n  get \"P?\" \"%s\"\n", "line 2: format '%s' does not suit"},
      {"property p float 1\n  get \"P?\" \"%f %f\"\n", "line 2: format '%f %f' needs exactly one"},
      {"property p int 1\n  get \"P?\" \"%n\"\n", "line 2: format '%n' does not suit"},
      {"property p text a\n  set \"P\"\n", "line 2: set command needs one {}"},
      {"get \"P?\" \"%d\"\n", "line 1: 'get' outside a property"},
      {"terminators bus \"\\n\" \"\\n\"\n", "line 1: expected: terminators"},
      {"delay -1\n", "line 1: expected: delay SECONDS"},
  };
  // Fragments that start with the file name also check the "x.simdev line N" prefix; the rest
  // check only the line and the message.
  for (const Row& r : rows) {
    std::string why;
    EXPECT_FALSE(sim::parse_device(r.text, "x.simdev", &why)) << r.text;
    EXPECT_NE(why.find(r.expect), std::string::npos) << "got: " << why;
  }
}

TEST(DeviceFile, TheBenchFindsDeviceFilesByName) {
  namespace fs = std::filesystem;
  // The process id in the directory name keeps runs in separate processes from sharing files.
  fs::path dir = fs::temp_directory_path() / ("simdev_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "dmm34401.simdev") << kDmm;
  std::ofstream(dir / "broken.simdev") << "nonsense\n";
  sim::add_device_dir(dir.string());
  // Clearing the bench first means the lookup below must load the file instead of finding an
  // instrument already attached.
  sim::bench().reset();
  std::string why;
  auto dmm = sim::bench().instrument("dmm34401", &why);
  ASSERT_TRUE(dmm) << why;
  EXPECT_EQ(dmm->name(), "dmm34401");
  // A second lookup returns the cached instrument, not a fresh parse.
  EXPECT_EQ(sim::bench().instrument("dmm34401").get(), dmm.get());
  EXPECT_FALSE(sim::bench().instrument("broken", &why));
  // A file that fails to parse is reported with its own name and line, the same way as
  // parse_device.
  EXPECT_NE(why.find("broken.simdev line 1: unknown item 'nonsense'"), std::string::npos) << why;
  fs::remove_all(dir);
}

}  // namespace

namespace {

// Headers use SCPI long and short forms with bracketed optional nodes; there are no terminators or
// errors lines.
const char kScpiDmm[] = R"(# The same multimeter speaking SCPI
language scpi
dialogue "*IDN?" "HEWLETT-PACKARD,34401A,0,11-5-2"
dialogue "MEASure:VOLTage[:DC]?" "+1.23456000E+00"
dialogue "CONFigure:VOLTage[:DC] DEF" ""
property range float 10 min=0.1 max=1000
  get "[SENSe:]VOLTage[:DC]:RANGe?" "%.6E"
  set "[SENSe:]VOLTage[:DC]:RANGe {}"
property func text VOLT values=VOLT,CURR
  get "[SENSe:]FUNCtion?" "\"%s\""
  set "[SENSe:]FUNCtion {}"
)";

}  // namespace

TEST(DeviceFile, AScpiDeviceReadsItsCommandsThroughTheCore) {
  std::string why;
  auto dmm = sim::parse_device(kScpiDmm, "dmm.simdev", &why);
  ASSERT_TRUE(dmm) << why;
  // Each row is a message, the reply it should give and the error code it should queue; by these
  // rows a query-only dialogue sent without "?" counts as undefined, an argument other than the
  // dialogue's DEF gives -224, and a missing one gives -109.
  test_support::play(*dmm, {
      {"MEAS:VOLT?", "+1.23456000E+00"},
      {":measure:voltage:dc?", "+1.23456000E+00"},
      {"MEAS:VOLT", std::nullopt, -113},
      {"CONF:VOLT DEF"},
      {"CONF:VOLT MAX", std::nullopt, -224},
      {"CONF:VOLT", std::nullopt, -109},
      {"VOLT:RANG 100;RANG?", "1.000000E+02"},
      {"SENS:VOLT:DC:RANG 5000", std::nullopt, -222},
      {"VOLT:RANG abc", std::nullopt, -104},
      {"FUNC CURR;FUNC?", "\"CURR\""},
      {"FUNC OHMS", std::nullopt, -224},
      {"BOGUS?", std::nullopt, -113},
  });
  // Checks that the common commands answer with the identity from the dialogue.
  test_support::play(*dmm, test_support::common_rows({.idn = "HEWLETT-PACKARD,34401A,0,11-5-2"}));

  // The test expects each of these texts to be refused, including an unknown language.
  for (const char* bad : {"language scpi\nerrors \"SYST:ERR?\" \"+0\"\n", "language scpi\nproperty x int 1\n  set \"X{}Y\"\n",
                          "language basic\n"})
    EXPECT_FALSE(sim::parse_device(bad, "x.simdev", &why)) << bad;
}
