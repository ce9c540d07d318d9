// The bus layer against simulated instruments: statuses, popups, traces and the reply buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench.h"
#include "clock.h"
#include "faults.h"
#include "gpib_bus.h"
#include "instrument.h"
#include "popups.h"
#include "ui_testing.h"
#include "userint.h"
#include "visa_map.h"
#include "wire.h"

namespace {

// A simulated line instrument named "meter" that answers a fixed set of queries. Any other line,
// such as "*RST", gets no reply.
class Meter : public sim::LineInstrument {
 public:
  Meter() : LineInstrument("meter") {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "*IDN?") return std::string("HEWLETT-PACKARD,E4418B,GB12345,A1.01");
    if (line == "TEN?") return std::string("0123456789");
    if (line == "CSV?") return std::string("1,2,3");
    // "LONG? n" answers n 'x' characters. With 500, the reply is longer than a 300-character
    // buffer.
    if (line.rfind("LONG? ", 0) == 0) return std::string(std::stoul(line.substr(6)), 'x');
    // The length 8 is given explicitly. The reply is a block header "#15" followed by five bytes,
    // one of them a line feed.
    if (line == "BLOCK?") return std::string("#15\x01\x02\n\x04\x05", 8);
    return std::nullopt;
  }
};

class Bus : public ::testing::Test {
 protected:
  // Each test starts with a fresh popup log, bench and session table. The faulty wrapper sits
  // between the bench and the meter, so tests can inject faults while the meter keeps its
  // transcript.
  void SetUp() override {
    platform::ui::testing::reset();
    sim::bench().reset();
    platform::visa::reset_sessions();
    meter = std::make_shared<Meter>();
    faulty = std::make_shared<sim::FaultyInstrument>(meter);
    sim::bench().attach("meter", faulty);
    // The map sends GPIB address 7 and serial port 3 to the simulated meter. ASSERT stops the test
    // if the map text is refused.
    ASSERT_TRUE(platform::visa::use_map_text("GPIB::7 = sim:meter\nASRL3::INSTR = sim:meter\n", "bus.map"));
    // A value of -1 means no resource manager, so the next OpenVisaInstr opens one against this
    // test's map.
    rscr_handle = -1;
    gGpib = 1;
    debug = 0;
  }
  // Drops this test's sessions and map, and puts the globals back to bus on and debug off.
  void TearDown() override {
    platform::visa::reset_sessions();
    platform::visa::reload();
    rscr_handle = -1;
    gGpib = 1;
    debug = 0;
  }
  ViSession open_meter() {
    ViSession h = 0;
    int com = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT needs a function returning void. A failed
    // open leaves h at 0.
    EXPECT_EQ(OpenVisaInstr(IO_TYPE_GPIB, 7, "", "", "", &com, &h), 0);
    return h;
  }
  static std::vector<platform::ui::PopupRecord> popups() { return platform::ui::popup_log(); }

  std::shared_ptr<Meter> meter;
  std::shared_ptr<sim::FaultyInstrument> faulty;
};

// With the bus off, OpenVisaInstr only opens the resource manager. h keeps 1234, and even I/O type
// 99 returns 0. The bus calls then return 0 without reaching the meter, whose transcript stays
// empty.
TEST_F(Bus, WithTheBusOffOnlyTheResourceManagerOpens) {
  gGpib = 0;
  ViSession h = 1234;
  int com = 1;
  EXPECT_EQ(OpenVisaInstr(IO_TYPE_GPIB, 7, "", "", "", &com, &h), 0);
  EXPECT_NE(rscr_handle, -1);
  EXPECT_EQ(h, 1234);  // no session
  EXPECT_EQ(OpenVisaInstr(99, 7, "", "", "", &com, &h), 0);  // the type is looked at after the switch
  EXPECT_EQ(GpibWrite(h, "t:", "*RST"), 0);
  EXPECT_EQ(GpibTimeout(h, 1000), 0);
  EXPECT_EQ(GpibEOS(h, '\n'), 0);
  EXPECT_EQ(GpibRemote(h), 0);
  int count = -5;
  char bin[8];
  EXPECT_EQ(GpibReadBinInt(h, "t:", bin, 8, &count), 0);
  // The count is left untouched at -5.
  EXPECT_EQ(count, -5);
  char reply[300];
  EXPECT_EQ(GpibQuery(h, "t:", "*IDN?", reply, 300), 0);
  // The reply is only the pre-fill of 92 blanks, which sscanf sees as no input.
  EXPECT_EQ(std::string(reply, 92), std::string(92, ' '));
  double v = 42.0;
  EXPECT_EQ(std::sscanf(reply, "%lf", &v), EOF);  // nothing to scan
  EXPECT_EQ(meter->transcript().size(), 0u);
  EXPECT_TRUE(popups().empty());
  ViSession s = 0;
  EXPECT_EQ(OpenVisaInstrNoError(IO_TYPE_GPIB, 7, "", "", "", &com, &s), 0);
  // The quiet open also leaves its handle at 0.
  EXPECT_EQ(s, 0);
}

// Each read first fills the buffer with 92 blanks, then NULs up to the given length. The reply
// then overwrites the front: for TEN?, 11 characters including '\n' plus 81 remaining blanks make
// 92.
TEST_F(Bus, ReadPreFillsBlanksThenNuls) {
  ViSession h = open_meter();
  char reply[300];
  std::memset(reply, 'z', sizeof reply);
  gGpib = 0;  // the fill alone
  GpibRead(h, "t:", reply, 300);
  EXPECT_EQ(std::string(reply, 92), std::string(92, ' '));
  EXPECT_EQ(std::string(reply + 92, 208), std::string(208, '\0'));
  gGpib = 1;
  ASSERT_EQ(GpibQuery(h, "t:", "TEN?", reply, 300), 0);
  EXPECT_EQ(std::string(reply), "0123456789\n" + std::string(81, ' '));
  // Short lengths fill and read only that many characters (one of them the terminating NUL).
  struct Row {
    int length;
    std::string expect;
  } rows[] = {{21, "0123456789\n" + std::string(9, ' ') + '\0'}, {8, std::string("0123456\0", 8)}, {1, "0"}};
  for (const Row& r : rows) {
    std::memset(reply, 'z', sizeof reply);
    ASSERT_EQ(GpibQuery(h, "t:", "TEN?", reply, r.length), 0) << r.length;
    EXPECT_EQ(std::string(reply, static_cast<std::size_t>(r.length)), r.expect) << r.length;
    // Nothing is written beyond the given length.
    EXPECT_EQ(reply[r.length], 'z') << r.length;
  }
}

// The 500-character reply is cut to 299 characters and a NUL. The remaining 201 are dropped, so
// the next query reads TEN?'s own reply.
TEST_F(Bus, AReplyThatFillsTheBufferStaysATerminatedText) {
  ViSession h = open_meter();
  char reply[300];
  ASSERT_EQ(GpibQuery(h, "t:", "LONG? 500", reply, sizeof reply), 0);
  EXPECT_EQ(std::strlen(reply), 299u);
  // The next query is not disturbed by the rest of the long reply.
  ASSERT_EQ(GpibQuery(h, "t:", "TEN?", reply, sizeof reply), 0);
  EXPECT_EQ(std::string(reply, 11), "0123456789\n");
}

// A read ending on END, on a full count or on the termination character returns VI_SUCCESS in each
// case. With ',' as the termination character, the read stops after "1,". The last call sets the
// character back to 0.
TEST_F(Bus, TheThreeSuccessfulReadStatusesReadAsZero) {
  ViSession h = open_meter();
  char reply[300];
  // END, the count, the termination character.
  GpibWrite(h, "t:", "CSV?");
  EXPECT_EQ(GpibRead(h, "t:", reply, 300), VI_SUCCESS);
  GpibWrite(h, "t:", "CSV?");
  EXPECT_EQ(GpibRead(h, "t:", reply, 3), VI_SUCCESS);
  EXPECT_EQ(std::string(reply, 3), std::string("1,\0", 3));
  ASSERT_EQ(GpibEOS(h, ','), VI_SUCCESS);
  GpibWrite(h, "t:", "CSV?");
  EXPECT_EQ(GpibRead(h, "t:", reply, 300), VI_SUCCESS);
  EXPECT_EQ(std::string(reply, 2), "1,");
  EXPECT_EQ(GpibEOS(h, 0), VI_SUCCESS);
  EXPECT_TRUE(popups().empty());
}

// With the silent fault the meter never answers. A read returns VI_ERROR_TMO after exactly the
// session's time-out on the simulated clock, and queries return -1, all without a popup.
TEST_F(Bus, SilentInstrumentTimesOutWithoutAPopup) {
  ViSession h = open_meter();
  faulty->inject(sim::Fault::silent);
  char reply[300];
  double t0 = platform::clock::now();
  EXPECT_EQ(GpibRead(h, "t:", reply, 300), VI_ERROR_TMO);
  EXPECT_DOUBLE_EQ(platform::clock::now() - t0, 10.0);  // the session's 10000 ms
  EXPECT_EQ(GpibQuery(h, "t:", "*IDN?", reply, 300), -1);
  int count = 0;
  EXPECT_EQ(GpibQueryCount(h, "t:", "BLOCK?", reply, 300, &count), -1);
  // Each time-out lasts its whole time on every wire; on a board too, whose time-out codes go
  // in steps (20 s is no code) and up to 1000 s (the noise-figure calibration waits 10000 s).
  for (int ms : {1000, 20000, 2500000, 10000000}) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(GpibTimeout(h, ms), VI_SUCCESS);
    t0 = platform::clock::now();
    EXPECT_EQ(GpibRead(h, "t:", reply, 300), VI_ERROR_TMO);
    EXPECT_DOUBLE_EQ(platform::clock::now() - t0, ms / 1000.0);
  }
  EXPECT_TRUE(popups().empty());
}

// Each failed write shows one popup titled after the function that wrote. The query's popup is
// GpibWrite's, since its write fails.
TEST_F(Bus, FailedWritesShowTheirPopupAndReturnMinusOne) {
  ViSession h = open_meter();
  faulty->inject(sim::Fault::fail_write);
  char reply[300];
  EXPECT_EQ(GpibWrite(h, "t:", "*RST"), -1);
  EXPECT_EQ(GpibQuery(h, "t:", "*IDN?", reply, 300), -1);
  int count = 0;
  EXPECT_EQ(GpibWriteBinChar(h, "t:", "\x01\x02", 2, &count), -1);
  auto log = popups();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].title, "Error in 'GpibWrite'");
  EXPECT_EQ(log[0].text, error_string);
  // On a board a device that takes nothing holds the handshake off: the write times out.
  EXPECT_NE(log[0].text.find(test_support::on_gpib_board() ? "Timeout expired" : "input/output error"),
            std::string::npos);
  EXPECT_EQ(log[1].title, "Error in 'GpibWrite'");
  EXPECT_EQ(log[2].title, "Error in 'GpibWriteBinChar'");
  // buf is left holding the title of the last popup.
  EXPECT_STREQ(buf, "Error in 'GpibWriteBinChar'");
}

// The popup title names the GPIB address or the USB serial, and the text carries the simulator's
// refusal. An unknown I/O type gets the plain "Unknown I/O type." popup.
TEST_F(Bus, OpeningFailuresNameTheInstrument) {
  ViSession h = 0;
  int com = 3;
  struct Row {
    int io;
    int address;
    const char* serial;
    const char* title;
  } rows[] = {
      {IO_TYPE_GPIB, 9, "", "Error in 'OpenVisaInstrument: Could not open GPIB instrument at address '9''"},
      {IO_TYPE_USB, 0, "MY123", "Error in 'OpenVisaInstrument: Could not open USB instrument SN 'MY123''"},
  };
  platform::visa::use_map_text("GPIB::9 = sim:nobody\nUSB::*::INSTR = sim:nobody\n", "bus.map");
  for (const Row& r : rows) {
    platform::ui::clear_popup_log();
    EXPECT_EQ(OpenVisaInstr(r.io, r.address, r.serial, "0x0957", "0x2B18", &com, &h), -1);
    auto log = popups();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].title, r.title);
    EXPECT_NE(log[0].text.find("no simulated instrument 'nobody'"), std::string::npos) << log[0].text;
  }
  // h stays 0 through every failed open.
  EXPECT_EQ(h, 0);
  platform::ui::clear_popup_log();
  EXPECT_EQ(OpenVisaInstr(7, 9, "", "", "", &com, &h), -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(test_support::popup(0).title, "Error");
  EXPECT_EQ(test_support::popup(0).text, "Unknown I/O type.");
  // The quiet probe returns the status and shows nothing.
  platform::ui::clear_popup_log();
  // The quiet open returns VI_ERROR_RSRC_NFOUND for the unmapped address.
  EXPECT_EQ(OpenVisaInstrNoError(IO_TYPE_GPIB, 9, "", "", "", &com, &h), VI_ERROR_RSRC_NFOUND);
  EXPECT_TRUE(popups().empty());
  // A bad map refuses the resource manager, and the popup says where.
  rscr_handle = -1;
  platform::visa::use_map_text("GPIB::9 sim:meter\n", "station.map");
  EXPECT_EQ(OpenVisaInstr(IO_TYPE_SERIAL, 0, "", "", "", &com, &h), -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(test_support::popup(0).title,
            "Error in 'OpenVisaInstrument: Could not open USB instrument at commport '3''");
  EXPECT_NE(test_support::popup(0).text.find("station.map line 1: missing '='"), std::string::npos);
  // The failed resource manager is not kept.
  EXPECT_EQ(rscr_handle, -1);  // tried again next time
}

// With debug on, each write and each read prints a line naming the handle, and GpibReadBinInt also
// prints its count. The BLOCK? query counts 9 bytes: the 8 of the reply plus a line feed.
TEST_F(Bus, WritesSendTheTextAsItIsAndTraceWithDebug) {
  ViSession h = open_meter();
  debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(GpibWrite(h, "t:", "*RST"), 0);
  EXPECT_EQ(GpibWrite(h, "t:", ""), 0);
  char reply[300];
  GpibQuery(h, "t:", "*IDN?", reply, 300);
  int count = 0;
  char bin[16];
  EXPECT_EQ(GpibQueryCount(h, "t:", "BLOCK?", bin, sizeof bin, &count), 0);
  EXPECT_EQ(count, 9);
  EXPECT_EQ(std::string(bin, 9), std::string("#15\x01\x02\n\x04\x05\n", 9));
  GpibWrite(h, "t:", "BLOCK?");
  // A 4-byte read takes just 4 bytes of the block.
  EXPECT_EQ(GpibReadBinInt(h, "t:", bin, 4, &count), 0);
  EXPECT_EQ(count, 4);
  std::string out = testing::internal::GetCapturedStdout();
  std::string id = std::to_string(h);
  EXPECT_EQ(out, "GpibWrite(): write to handle '" + id + "', command '*RST'\n" +
                     "GpibWrite(): write to handle '" + id + "', command ''\n" +
                     "GpibWrite(): write to handle '" + id + "', command '*IDN?'\n" +
                     "GpibRead(): Reading from handle '" + id + "'\n" +
                     "GpibWrite(): write to handle '" + id + "', command 'BLOCK?'\n" +
                     "GpibReadBinChar: Reading from handle '" + id + "'\n" +
                     "GpibWrite(): write to handle '" + id + "', command 'BLOCK?'\n" +
                     "GpibReadBinInt: Reading from handle '" + id + "'\n" + "GpibReadBinInt: read 4 bytes\n");
  // The empty write reaches the instrument as an empty message.
  auto cmds = meter->transcript().commands();
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], "*RST");
  EXPECT_EQ(cmds[1], "*IDN?");
}

// CloseVisaHandle sets the handle to 0 even with the bus off. A read on handle 0 gives
// VI_ERROR_INV_OBJECT, and closing 0 again returns 0.
TEST_F(Bus, CloseSetsTheHandleToZeroAlsoWithTheBusOff) {
  ViSession h = open_meter();
  gGpib = 0;
  EXPECT_EQ(CloseVisaHandle(&h), 0);
  EXPECT_EQ(h, 0);
  gGpib = 1;
  char reply[10];
  EXPECT_EQ(GpibRead(h, "t:", reply, 10), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(CloseVisaHandle(&h), 0);
}

// A serial open by com port 3 gives the resource ASRL3::INSTR with a 10000 ms time-out.
TEST_F(Bus, SerialResourcesOpenByComPort) {
  ViSession h = 0;
  int com = 3;
  ASSERT_EQ(OpenVisaInstr(IO_TYPE_SERIAL, 0, "", "", "", &com, &h), 0);
  char name[VI_FIND_BUFLEN];
  viGetAttribute(h, VI_ATTR_RSRC_NAME, name);
  EXPECT_STREQ(name, "ASRL3::INSTR");
  ViUInt32 tmo = 0;
  viGetAttribute(h, VI_ATTR_TMO_VALUE, &tmo);
  EXPECT_EQ(tmo, 10000u);
}

}  // namespace
