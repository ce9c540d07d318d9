// Multimeters: identification, the 34405A over USB by the operator's serial number, set-ups per
// meter and readings.
#include <functional>

#include "clock.h"
#include "gpib_bench_test.h"
#include "multimeter.h"
#include "sim_multimeter.h"
#include "ui_testing.h"
#include "visa_map.h"

using Commands = std::vector<std::string>;

namespace {

// The serial that the simulated 34405A answers to. One test types it in lower case and expects the
// record to hold it exactly as written here.
constexpr char kSerial[] = "MY45001234";

// Puts a GPIB bench in place with the meter at address 22 and the resource map "dmm.map". The case
// loops call SetUp again before each case.
class DmmTest : public test_support::GpibBenchTest {
 protected:
  DmmTest() : GpibBenchTest(22, "dmm.map") {}
  // Registers the simulated multimeters after the bench's own set-up, so that targets such as
  // "kt6485" or "ag34405a?serial=..." can be turned into instruments.
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::multimeter::register_devices();
  }
  // The 34405A on the bench's USB, and the operator's answer to the serial-number prompt.
  sim::multimeter::Multimeter& on_usb(const std::string& answer, const std::string& options = "") {
    // Scripts the operator's reply to the "Serial Number" prompt. An empty answer scripts nothing,
    // which the serial cases use as a cancelled prompt.
    platform::ui::testing::reset(answer.empty() ? "" : "answer \"Serial Number\" " + answer + "\n");
    // Builds the target, for example "ag34405a?serial=MY45001234", with any options string
    // appended as it stands.
    const std::string target = "ag34405a?serial=" + std::string(kSerial) + options;
    inst = sim::bench().instrument(target);
    // Maps only the USB resource with this serial to the simulated 34405A. Every other USB
    // resource goes to "sim:no_other_meter", so a well-formed but different serial reaches no
    // meter.
    EXPECT_TRUE(platform::visa::use_map_text(
        "USB0::0x0957::0x0618::" + std::string(kSerial) + "::INSTR = sim:" + target + "\nUSB* = sim:no_other_meter\n",
        "dmm.map"));
    return meter();
  }
  // Dereferences without checking, so it needs the current instrument to be a simulated
  // multimeter.
  sim::multimeter::Multimeter& meter() const { return *sim::multimeter::multimeter_of(inst.get()); }
  // Opens a handle at the fixture's address for the given type, without InitDmm or GetDmmInfo.
  DmmInstrument open(int type) const {
    DmmInstrument d{};
    d.type = type;
    d.address = address_;
    EXPECT_EQ(GetDmmHandle(&d), 0);
    return d;
  }
  // Opens and identifies the record against the target, then calls forget(). This empties the sent
  // commands and popups, so a case checks only its own traffic.
  DmmInstrument identified(const std::string& target, int type) {
    use(target);
    DmmInstrument d = open(type);
    EXPECT_EQ(GetDmmInfo(&d), 0);
    forget();
    return d;
  }
  // Returns the k-th popup's text, or "(no popup)" when there are fewer popups. A missing popup
  // then shows up as a readable mismatch instead of an out-of-range index.
  static std::string text(std::size_t k = 0) {
    auto p = popups();
    return k < p.size() ? p[k].text : std::string("(no popup)");
  }
};

using DmmOp = std::function<int(DmmInstrument*)>;

}  // namespace

// On failure, each case expects vmax -99 and imax 0, flag 0, mode left at 5, and two popups. The
// reply " MODEL 6485 " passes, because the model field is trimmed before it is compared. A bare
// "6485", a 34401B, or a meter of another type fails.
TEST_F(DmmTest, IdentificationSetsTheLimits) {
  struct Case {
    const char* target;  // a stand-in or "=REPLY"
    int type;
    int result;
    double vmax, imax;
    const char* title;
  };
  const Case cases[] = {
      {"kt6485", DMM_TYPE_6485, 0, 20.0, 20.0, nullptr},
      {"hp34401a", DMM_TYPE_34401, 0, 200.0, 3.0, nullptr},
      {"=KEITHLEY INSTRUMENTS INC., MODEL 6485 ,1,C01", DMM_TYPE_6485, 0, 20.0, 20.0, nullptr},
      {"=KEITHLEY INSTRUMENTS INC.,6485,1,C01", DMM_TYPE_6485, -1, -99.0, 0.0, "KT 6485 'IDN?' Query Error"},
      {"=HEWLETT-PACKARD,34401B,0,11-5-2", DMM_TYPE_34401, -1, -99.0, 0.0, "HP 34401A 'IDN?' Query Error"},
      {"hp34401a", DMM_TYPE_34405, -1, -99.0, 0.0, "HP 34405A 'IDN?' Query Error"},
      {"kt6485", DMM_TYPE_34401, -1, -99.0, 0.0, "HP 34401A 'IDN?' Query Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    const std::string t = c.target;
    // A target starting with '=' scripts that text as the "*IDN?" reply. Any other target is a
    // simulated meter.
    if (t[0] == '=') {
      scripted({{"*IDN?", t.substr(1)}});
    } else if (c.type == DMM_TYPE_34405) {
      on_usb(kSerial);
      inst = sim::bench().instrument(t);
      ASSERT_TRUE(platform::visa::use_map_text("USB0::0x0957::0x0618::* = sim:" + t + "\n", "dmm.map"));
    } else {
      use(t);
    }
    // Mode 5 and flag 7 are planted to show what InitDmm changes. Success sets flag to 1, failure
    // sets it to 0. Mode goes to 0 only on success for a meter whose table asks for it, which
    // excludes the 6485.
    DmmInstrument d{};
    d.type = c.type;
    d.address = 22;
    d.mode = 5;
    d.flag = 7;
    EXPECT_EQ(InitDmm(&d), c.result);
    // Identification sends "*RST" and "*IDN?" with a single 0.3 s wait, whether or not the reply
    // matches.
    EXPECT_EQ(sent(), (Commands{"*RST", "*IDN?"}));
    EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.3});
    EXPECT_DOUBLE_EQ(d.vmax, c.vmax);
    EXPECT_DOUBLE_EQ(d.imax, c.imax);
    EXPECT_EQ(d.flag, c.result == 0 ? 1 : 0);
    EXPECT_EQ(d.mode, c.result == 0 && c.type != DMM_TYPE_6485 ? 0 : 5);
    // The query error popup comes second to last, and InitHardware's own message comes last.
    if (c.title) {
      auto p = popups();
      ASSERT_GE(p.size(), 2u);
      EXPECT_EQ(p[p.size() - 2].title, c.title);
      EXPECT_EQ(p.back().text, "InitHardware: Error trying to identify DMM at address 22\n");
    }
  }
  // The last case (a 6485 asked to be a 34401A) shows its family name followed by the shared reply
  // tail.
  EXPECT_EQ(popups()[popups().size() - 2].text,
            "HP34401A did not respond with an expected reply\nto the IDN? query.  Unable to determine the\nv_max, and "
            "imax of this instrument.\n");
}

TEST_F(DmmTest, The34405AIsOpenedOverUsbByTheSerialTheOperatorTypes) {
  // The operator types the serial in lower case. The driver upper-cases it before it builds the
  // resource name.
  auto& m = on_usb("my45001234");
  DmmInstrument d{};
  d.type = DMM_TYPE_34405;
  d.address = 22;
  ASSERT_EQ(InitDmm(&d), 0);
  EXPECT_EQ(d.ioType, IO_TYPE_USB);
  EXPECT_STREQ(d.usbSerial, kSerial);  // upper-cased
  EXPECT_STREQ(d.usbManufacturerId, "0x0957");
  EXPECT_STREQ(d.usbModelCode, "0x0618");
  // The prompt is the only popup, and it names the GPIB address even though the meter is reached
  // over USB.
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popups()[0].kind, "prompt");
  EXPECT_EQ(popups()[0].title, "Serial Number");
  EXPECT_EQ(popups()[0].text, "Enter serial number of DMM at GPIB address 22\n");
  // The limits come from the 34405A's table entry: 1000 V and 10 A.
  EXPECT_DOUBLE_EQ(d.vmax, 1000.0);
  EXPECT_DOUBLE_EQ(d.imax, 10.0);
  ASSERT_EQ(SetDmmModeDCCurr(&d, 3.0, 0), 0);
  double a = 0.0;
  ASSERT_EQ(GetDmmMeas(&d, &a), 0);
  EXPECT_DOUBLE_EQ(a, 1.234567e-3);
  // The 3.0 A range goes in the three-decimal form "3.000". The reading is a single ":READ?" with
  // no writes before it.
  EXPECT_EQ(sent(), (Commands{"*RST", "*IDN?", ":SENS:FUNC 'CURR:DC'", ":CONF:CURR:DC 3.000", ":READ?"}));
  EXPECT_TRUE(m.unknown_commands().empty());
  EXPECT_EQ(CloseDmmHandle(&d), 0);

  // Serials that are not 1 to 20 letters and digits never reach a resource name.
  struct Case {
    const char* answer;  // "" : nobody answers (the prompt is cancelled)
    const char* shown;
  };
  // Each answer must give -1, an empty usbSerial, and an Error popup showing the answer
  // upper-cased and cut to 20 characters. For example, "MY4500::0x0957::0x0618::MY1" is shown as
  // "MY4500::0X0957::0X06".
  const Case cases[] = {
      {"X::INSTR", "X::INSTR"},
      {"MY4500::0x0957::0x0618::MY1", "MY4500::0X0957::0X06"},  // the prompt takes 20 characters
      {"MY 45", "MY 45"},
      {"", ""},
      {"my-45", "MY-45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    SetUp();
    on_usb(c.answer);
    DmmInstrument u{};
    u.type = DMM_TYPE_34405;
    u.address = 22;
    // Popup 0 is the prompt and popup 1 is the refusal.
    EXPECT_EQ(GetDmmHandle(&u), -1);
    EXPECT_STREQ(u.usbSerial, "");
    ASSERT_EQ(popups().size(), 2u);
    EXPECT_EQ(popups()[1].title, "Error");
    EXPECT_EQ(text(1), std::string("GetDmmHandle: A serial number is 1 to 20 letters and digits, not '") + c.shown + "'\n");
  }
  // A well-formed serial of another meter: the bus layer cannot open it.
  SetUp();
  // "MY99" passes the format check, but the map sends it to "sim:no_other_meter", so the open
  // fails in the bus layer.
  on_usb("MY99");
  DmmInstrument other{};
  other.type = DMM_TYPE_34405;
  EXPECT_EQ(GetDmmHandle(&other), -1);
  EXPECT_EQ(popup_titles().back(), "Error in 'OpenVisaInstrument: Could not open USB instrument SN 'MY99''");
}

TEST_F(DmmTest, SetUpCommandsOfEachMeter) {
  struct Case {
    const char* target;
    int type;
    const char* what;
    DmmOp op;
    Commands commands;
    const char* function;
    double range;  // 0: auto
    int mode;
  };
  const Case cases[] = {
      {"kt6485", DMM_TYPE_6485, "current", [](DmmInstrument* d) { return SetDmmModeDCCurr(d, 2e-5, 0); },
       {":CONF:CURR:DC", ":CURR:RANG 0.000020000", ":DISP:DIG 6", ":NPLC .1", ":SYST:ZCH OFF", ":SYST:AZER:STAT OFF",
        ":SENS:CURR:RANG:AUTO OFF", ":TRIG:DEL 0", ":AVER:COUN 4", ":AVER:TCON REP", ":AVER ON", ":FORM:ELEM READ"},
       "CURR:DC", 2e-5, 9},
      {"hp34401a", DMM_TYPE_34401, "current, fast", [](DmmInstrument* d) { return SetDmmModeDCCurr(d, 0.0001, 1); },
       {":SENS:ZERO:AUTO OFF", ":SENS:FUNC 'CURR:DC'", ":CONF:CURR:DC 0.000", "TRIG:DELAY:AUTO OFF", "TRIG:DELAY 0.0",
        "CURR:DC:NPLC 0.2"},
       "CURR:DC", 0.01, 9},
      {"hp34401a", DMM_TYPE_34401, "current", [](DmmInstrument* d) { return SetDmmModeDCCurr(d, 0.1, 0); },
       {":SENS:ZERO:AUTO OFF", ":SENS:FUNC 'CURR:DC'", ":CONF:CURR:DC 0.100"}, "CURR:DC", 0.1, 9},
      {"hp34401a", DMM_TYPE_34401, "0.00025 A", [](DmmInstrument* d) { return SetDmmModeDCCurr(d, 0.00025, 0); },
       {":SENS:ZERO:AUTO OFF", ":SENS:FUNC 'CURR:DC'", ":CONF:CURR:DC 0.000"}, "CURR:DC", 0.01, 9},
      // Three decimals decide the range: 0.0104 A goes as 0.010, within the 10 mA range.
      {"hp34401a", DMM_TYPE_34401, "0.0104 A", [](DmmInstrument* d) { return SetDmmModeDCCurr(d, 0.0104, 0); },
       {":SENS:ZERO:AUTO OFF", ":SENS:FUNC 'CURR:DC'", ":CONF:CURR:DC 0.010"}, "CURR:DC", 0.01, 9},
      {"hp34401a", DMM_TYPE_34401, "0.0106 A", [](DmmInstrument* d) { return SetDmmModeDCCurr(d, 0.0106, 0); },
       {":SENS:ZERO:AUTO OFF", ":SENS:FUNC 'CURR:DC'", ":CONF:CURR:DC 0.011"}, "CURR:DC", 0.1, 9},
      {"hp34401a", DMM_TYPE_34401, "voltage", SetDmmModeDCVolt,
       {":SENS:ZERO:AUTO OFF", "VOLT:DC:NPLC 1", ":SENS:FUNC 'VOLT:DC'"}, "VOLT:DC", 0, 2},
      {"hp34401a", DMM_TYPE_34401, "resistance", SetDmmModeRes,
       {":SENS:ZERO:AUTO OFF", "VOLT:DC:NPLC .1", ":SENS:FUNC 'RES'", "RES:NPLC 0.2"}, "RES", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.what);
    SetUp();
    DmmInstrument d = identified(c.target, c.type);
    d.mode = 9;
    EXPECT_EQ(c.op(&d), 0);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_EQ(d.mode, c.mode);
    EXPECT_EQ(meter().function(), c.function);
    EXPECT_EQ(meter().range().value_or(0.0), c.range);
    EXPECT_TRUE(meter().unknown_commands().empty());
    EXPECT_TRUE(popups().empty());
  }
  // The 34405A's voltage and resistance set-ups.
  on_usb(kSerial);
  // With no SetUp, the 34405A is opened on the same bench. Each of its voltage and resistance
  // set-ups is a single function command.
  DmmInstrument u = open(DMM_TYPE_34405);
  EXPECT_EQ(SetDmmModeDCVolt(&u), 0);
  EXPECT_EQ(SetDmmModeRes(&u), 0);
  EXPECT_EQ(sent(), (Commands{":SENS:FUNC 'VOLT:DC'", ":SENS:FUNC 'RES'"}));
  // Mode 1 comes from the resistance set-up, which ran last.
  EXPECT_EQ(u.mode, 1);
}

TEST_F(DmmTest, The6485RefusesWhatItCannotDo) {
  DmmInstrument d = identified("kt6485", DMM_TYPE_6485);
  // Beyond imax: refused after the function is chosen.
  EXPECT_EQ(SetDmmModeDCCurr(&d, 25.0, 0), -1);
  // The function step runs before the imax check, so ":CONF:CURR:DC" has already gone out when 25
  // A is refused.
  EXPECT_EQ(sent(), Commands{":CONF:CURR:DC"});
  EXPECT_EQ(text(), "SetDmmModeDCCurr: Trying to set max current level beyond instrument capability '20.000000000 A'\n");
  // 0.03 A passes the 20.0 of imax (the meter itself tops out at 20 mA and refuses it).
  forget();
  EXPECT_EQ(SetDmmModeDCCurr(&d, 0.03, 0), 0);
  // The 6485 takes the range in the nine-decimal form.
  EXPECT_EQ(sent()[1], ":CURR:RANG 0.030000000");
  // No voltage or resistance on a picoammeter: -1, nothing sent, no popup.
  forget();
  d.mode = 9;
  EXPECT_EQ(SetDmmModeDCVolt(&d), -1);
  EXPECT_EQ(SetDmmModeRes(&d), -1);
  EXPECT_EQ(d.mode, 9);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty());
}

TEST_F(DmmTest, ReadingsInTheConfiguredFunction) {
  // The simulated 6485 measures -2.5e-7 A.
  DmmInstrument k = identified("kt6485?current=-2.5e-7", DMM_TYPE_6485);
  double v = 0.0;
  EXPECT_EQ(GetDmmMeas(&k, &v), 0);  // zero check still on, and all elements sent
  EXPECT_DOUBLE_EQ(v, 0.0);
  // After a set-up, the 6485's reading is ":INIT" followed by ":FETC?".
  ASSERT_EQ(SetDmmModeDCCurr(&k, 2e-6, 0), 0);
  forget();
  EXPECT_EQ(GetDmmMeas(&k, &v), 0);
  EXPECT_DOUBLE_EQ(v, -2.5e-7);
  EXPECT_EQ(sent(), (Commands{":INIT", ":FETC?"}));
  // A 2e-7 A range is below the 2.5e-7 A being measured, so the meter returns its overflow value.
  ASSERT_EQ(SetDmmModeDCCurr(&k, 2e-7, 0), 0);
  EXPECT_EQ(GetDmmMeas(&k, &v), 0);
  EXPECT_DOUBLE_EQ(v, 9.9e37);  // over the range

  SetUp();
  DmmInstrument a = identified("hp34401a?current=0.5&voltage=-12.25&resistance=4700", DMM_TYPE_34401);
  ASSERT_EQ(SetDmmModeDCCurr(&a, 1.0, 0), 0);
  EXPECT_EQ(GetDmmMeas(&a, &v), 0);
  EXPECT_DOUBLE_EQ(v, 0.5);
  // A 0.1 A range is below the simulated 0.5 A, so the reading overflows.
  ASSERT_EQ(SetDmmModeDCCurr(&a, 0.1, 0), 0);
  EXPECT_EQ(GetDmmMeas(&a, &v), 0);
  EXPECT_DOUBLE_EQ(v, 9.9e37);  // over the range
  ASSERT_EQ(SetDmmModeDCVolt(&a), 0);
  EXPECT_EQ(GetDmmMeas(&a, &v), 0);
  EXPECT_DOUBLE_EQ(v, -12.25);
  ASSERT_EQ(SetDmmModeRes(&a), 0);
  EXPECT_EQ(GetDmmMeas(&a, &v), 0);
  EXPECT_DOUBLE_EQ(v, 4700.0);

  // Replies that are no number leave the value as it was.
  for (const char* reply : {"", "OVLD", "-"}) {
    SCOPED_TRACE(reply);
    SetUp();
    // Only ":READ?" is scripted. The record is opened but not identified, so its type alone
    // chooses the query.
    scripted({{":READ?", reply}});
    DmmInstrument s = open(DMM_TYPE_34401);
    double x = 42.0;
    EXPECT_EQ(GetDmmMeas(&s, &x), -1);
    EXPECT_DOUBLE_EQ(x, 42.0);
    EXPECT_TRUE(popups().empty());
  }
}

// Type 0 means no meter. Every operation returns 0 without any popup.
TEST_F(DmmTest, NoMeterAndUnknownTypes) {
  scripted({});
  DmmInstrument none{};
  double v = 1.0;
  EXPECT_EQ(InitDmm(&none), 0);
  EXPECT_EQ(SetDmmModeDCCurr(&none, 1.0, 1), 0);
  EXPECT_EQ(SetDmmModeDCVolt(&none), 0);
  EXPECT_EQ(SetDmmModeRes(&none), 0);
  EXPECT_EQ(GetDmmMeas(&none, &v), 0);
  EXPECT_EQ(CloseDmmHandle(&none), 0);
  EXPECT_TRUE(popups().empty());

  // An unknown type makes InitDmm give two popups: the handle's and InitHardware's. GetDmmInfo and
  // CloseDmmHandle give one each.
  DmmInstrument odd{};
  odd.type = 34410;
  odd.address = 22;
  EXPECT_EQ(InitDmm(&odd), -1);
  EXPECT_EQ(GetDmmInfo(&odd), -1);
  EXPECT_EQ(CloseDmmHandle(&odd), -1);
  EXPECT_EQ(text(0), "GetDmmHandle:: Software cannot talk to the instrument at address '22'\n");
  EXPECT_EQ(text(1), "InitHardware: Could not get handle to DMM.\n");
  EXPECT_EQ(text(2), "GetDmmInfo:: Software cannot talk to this instrument\n");
  EXPECT_EQ(text(3), "CloseDmmHandle: Software cannot talk to this instrument\n");
  // After forget(), the set-ups and the reading refuse the unknown type with -1, sending nothing
  // and showing nothing.
  forget();
  EXPECT_EQ(SetDmmModeDCCurr(&odd, 1.0, 1), -1);
  EXPECT_EQ(SetDmmModeDCVolt(&odd), -1);
  EXPECT_EQ(GetDmmMeas(&odd, &v), -1);
  EXPECT_TRUE(popups().empty());  // refused quietly
  EXPECT_TRUE(sent().empty());
  // With gGpib 0, GetDmmInfo returns 0 before it looks at the type.
  gGpib = 0;
  EXPECT_EQ(GetDmmInfo(&odd), 0);
}
