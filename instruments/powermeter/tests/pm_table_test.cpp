// The family rows: each complete, each format fed the arguments its row names, and codes
// without a row refused by every operation.
#include <cstring>
#include <functional>
#include <set>

#include "pm_fixture.h"
#include "powermeter_tables.h"

namespace {

using powermeter::Arg;
using powermeter::Cmd;
using powermeter::Family;

// The conversions of a printf format in order, %i read as %d: "SENS%d:FREQ %f" -> "df".
std::string conversions_of(const char* fmt) {
  // After each '%', the loop skips flag, width, precision and 'l' characters, then keeps the
  // conversion letter, with 'i' turned into 'd'. "%%" adds nothing, so "%-3i%%" gives "d" and
  // "%5.2lf" gives "f".
  std::string out;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    while (*p != '\0' && std::strchr("-+ #0123456789.l", *p)) ++p;
    // A trailing '%' ends the scan here; without the break, the for's ++p would step past the
    // terminator.
    if (*p == '\0') break;
    if (*p != '%') out.push_back(*p == 'i' ? 'd' : *p);
  }
  return out;
}

// Gives the conversions each Arg kind stands for, so a format can be compared with its row's
// declared argument; any value outside the switch gives "?", which no real format produces.
std::string conversions_for(Arg a) {
  switch (a) {
    case Arg::none: return "";
    case Arg::number: return "d";
    case Arg::letter: return "c";
    case Arg::number_letter: return "dc";
    case Arg::number_count_number: return "ddd";
    case Arg::number_count: return "dd";
  }
  return "?";
}

// Every command of a row with where it stands.
std::vector<std::pair<std::string, Cmd>> commands_of(const Family& f) {
  // Each entry is labelled with its place in the row, such as "setup.mode2[1]", for the failure
  // trace. Single optional commands count only when they have a format or set_50mhz, and
  // calibration steps count only when they write or query.
  std::vector<std::pair<std::string, Cmd>> all;
  auto add = [&](const std::string& where, const std::vector<Cmd>& list) {
    for (std::size_t k = 0; k < list.size(); ++k) all.push_back({where + "[" + std::to_string(k) + "]", list[k]});
  };
  auto add_if = [&](const std::string& where, const Cmd& c) {
    if (c.fmt || c.set_50mhz) all.push_back({where, c});
  };
  add("idn.before", f.idn.before);
  add_if("sensors.query", f.sensors.query);
  for (auto [name, s] : {std::pair{"setup", &f.setup}, std::pair{"hs_setup", &f.hs_setup}}) {
    const std::string n = name;
    add(n + ".first", s->first);
    add(n + ".mode1", s->mode1);
    add(n + ".mode2", s->mode2);
    add(n + ".after", s->after);
    add(n + ".after_mode2", s->after_mode2);
  }
  add_if("freq_query", f.freq_query.query);
  add_if("measure.pre", f.measure.pre);
  add_if("measure.query", f.measure.query);
  add_if("fetch.pre", f.fetch.pre);
  add_if("fetch.query", f.fetch.query);
  add_if("speed.query", f.speed.query);
  add("buffered.setup", f.buffered.setup);
  add("buffered.ext_trigger", f.buffered.ext_trigger);
  add("buffered.bus_trigger", f.buffered.bus_trigger);
  add("buffered.channel", f.buffered.channel);
  add("buffered.arm", f.buffered.arm);
  add("buffered.trigger", f.buffered.trigger);
  add_if("buffered.fetch", f.buffered.fetch);
  for (std::size_t k = 0; k < f.cal.steps.size(); ++k) {
    const powermeter::Step& s = f.cal.steps[k];
    if (s.what == powermeter::Do::write || s.what == powermeter::Do::query)
      all.push_back({"cal.steps[" + std::to_string(k) + "]", Cmd{s.text, s.arg}});
  }
  return all;
}

// Gives the conversions that the calibration question and connect texts must carry for each Fill
// kind.
std::string fill_conversions(powermeter::Fill f) {
  switch (f) {
    case powermeter::Fill::letter_address: return "cd";
    case powermeter::Fill::address: return "d";
    case powermeter::Fill::letter: return "c";
  }
  return "?";
}

}  // namespace

// Each row's code must be unique, must be found again by find_family, and must fit the record's
// four channels.
TEST(PmTable, EveryRowIsComplete) {
  std::set<int> codes;
  for (const Family& f : powermeter::families()) {
    SCOPED_TRACE(f.type);
    EXPECT_NE(f.type, powermeter::kNoMeter);
    EXPECT_TRUE(codes.insert(f.type).second) << "one row per code";
    EXPECT_EQ(powermeter::find_family(f.type), &f);
    EXPECT_TRUE(f.channels >= 1 && f.channels <= 4) << "the record holds four channels";

    EXPECT_TRUE(f.idn.title && f.idn.text);
    // Comparing the two bools with NE means exactly one identification rule is set: either
    // from_end of 2 or more, or prefix_of.
    EXPECT_NE(f.idn.from_end >= 2, f.idn.prefix_of != nullptr) << "one identification rule";
    EXPECT_EQ(f.idn.options_query == nullptr, f.idn.four_channels == nullptr);

    using powermeter::SensorRead;
    const SensorRead r = f.sensors.read;
    // A sensor query format must exist exactly when the read kind asks the meter, and fixed text
    // exactly when the kind is fixed.
    const bool queried = r == SensorRead::single || r == SensorRead::pair || r == SensorRead::anritsu ||
                         r == SensorRead::nrp;
    EXPECT_EQ(f.sensors.query.fmt != nullptr, queried);
    EXPECT_EQ(f.sensors.fixed != nullptr, r == SensorRead::fixed);
    EXPECT_TRUE(f.sensors.inputs >= 1 && f.sensors.inputs <= f.channels);
    bool has_sensor_row = false;
    // Without any sensor-table row for its type, DecodeSensorType would refuse every sensor on
    // that family.
    for (const powermeter::SensorRow& row : powermeter::sensor_table())
      for (int t : row.types) has_sensor_row = has_sensor_row || t == f.type;
    EXPECT_TRUE(has_sensor_row) << "DecodeSensorType would refuse every sensor";

    EXPECT_NE(f.freq.fmt, nullptr);
    EXPECT_NE(f.measure.query.fmt, nullptr);
    EXPECT_NE(f.fetch.query.fmt, nullptr);
    EXPECT_EQ(f.speed.fast == nullptr, f.speed.normal == nullptr);
    if (f.buffered.supported) {
      EXPECT_NE(f.buffered.fetch.fmt, nullptr);
      EXPECT_FALSE(f.buffered.channel.empty());
      EXPECT_FALSE(f.buffered.arm.empty());
      EXPECT_FALSE(f.buffered.trigger.empty());
    }
    if (!f.cal.steps.empty()) {
      EXPECT_TRUE(f.cal.question && f.cal.connect && f.cal.ref_fail_text);
      EXPECT_EQ(conversions_of(f.cal.question), fill_conversions(f.cal.question_fill));
      EXPECT_EQ(conversions_of(f.cal.connect), fill_conversions(f.cal.connect_fill));
    }
  }
  EXPECT_EQ(powermeter::find_family(powermeter::kNoMeter), nullptr);
  EXPECT_EQ(powermeter::find_family(4242), nullptr);
}

// A set_50mhz command carries no format, and every other format must take just the arguments its
// Arg names. The frequency format is the channel conversion followed by %f, for example "df" for
// "SENS%d:FREQ %f". Speed texts take no arguments.
TEST(PmTable, FormatsTakeTheArgumentsTheirRowGives) {
  for (const Family& f : powermeter::families()) {
    SCOPED_TRACE(f.type);
    for (const auto& [where, c] : commands_of(f)) {
      SCOPED_TRACE(where);
      if (c.set_50mhz) {
        EXPECT_EQ(c.fmt, nullptr);
        continue;
      }
      ASSERT_NE(c.fmt, nullptr);
      EXPECT_EQ(conversions_of(c.fmt), conversions_for(c.arg)) << c.fmt;
    }
    // The frequency follows the channel's number or letter, if the command carries one.
    const Arg a = f.freq.arg;
    EXPECT_TRUE(a == Arg::none || a == Arg::number || a == Arg::letter);
    EXPECT_EQ(conversions_of(f.freq.fmt), conversions_for(a) + "f") << f.freq.fmt;
    for (const char* s : {f.speed.fast, f.speed.normal}) {
      if (s) {
        EXPECT_EQ(conversions_of(s), "");
      }
    }
  }
}

TEST_F(PmTest, CodesWithoutARowInEveryOperation) {
  on_bench("e4418b");
  PowerMeterInstrument pm = open(4418);
  // The record is opened as 4418 and then given the unrowed code 4242 with two channels.
  pm.type = 4242;
  pm.channels = 2;
  wide_limits(pm);
  const std::string cannot =
      " Software cannot talk to this model instrument\nand must be updated to enable use in the test stand\n";
  double v = 7.0;
  double values[2] = {};
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
    std::string popup;  // empty: none
    std::vector<std::string> sent;
  };
  // Most operations refuse with their own name followed by `cannot`. GetSensorLimits sends *CLS
  // before refusing. The HS, trigger-buffer and buffer reads return 0 silently.
  // SetUpPowerMeterChanBuff reports through SetPMFreq's text, and ArmPowerMeterTrig has its own
  // text.
  const Case cases[] = {
      {"SetUpPowerMeter", [&] { return SetUpPowerMeter(&pm, 1, 2, 0, 800.0); }, -1, "SetUpPowerMeter:" + cannot, {}},
      {"SetUpPowerMeterHS", [&] { return SetUpPowerMeterHS(&pm, 1, 2, 0, 800.0); }, -1,
       "SetUpPowerMeterHS:" + cannot, {}},
      {"SetPMFreq", [&] { return SetPMFreq(&pm, 800.0, 1); }, -1, "SetPMFreq:" + cannot, {}},
      {"MeasurePM", [&] { return MeasurePM(&pm, &v, 1); }, -1, "MeasurePM:" + cannot, {}},
      {"QueryPMFreq", [&] { return QueryPMFreq(&pm, 800.0, 1); }, -1, "QueryPMFreq:" + cannot, {}},
      {"SetPMSpeed", [&] { return SetPMSpeed(&pm, 1); }, -1, "SetPMSpeed:" + cannot, {}},
      {"GetSensorLimits", [&] { return GetSensorLimits(&pm); }, -1, "GetSensorLimits:" + cannot, {"*CLS"}},
      {"MeasurePMHS", [&] { return MeasurePMHS(&pm, &v, 1); }, 0, "", {}},
      {"QueryPowerMeterHSMode", [&] { return QueryPowerMeterHSMode(&pm, 1, 200); }, 0, "", {}},
      {"SetUpPowerMeterTrigBuffMode", [&] { return SetUpPowerMeterTrigBuffMode(&pm); }, 0, "", {}},
      {"SetUpPowerMeterChanBuff", [&] { return SetUpPowerMeterChanBuff(&pm, 1, 800.0, 4); }, -1,
       "SetPMFreq:" + cannot, {}},
      {"ArmPowerMeterTrig", [&] { return ArmPowerMeterTrig(&pm); }, -1,
       "ArmPowerMeterTrig: - Power meter does not accept trigger commnad\n", {}},
      {"GetPowerMeterBuffer", [&] { return GetPowerMeterBuffer(&pm, 1, 2, values); }, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    platform::ui::clear_popup_log();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(sent(), c.sent);
    if (c.popup.empty()) {
      EXPECT_TRUE(popups().empty());
    } else {
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popups()[0].text, c.popup);
    }
  }
  // v starts at 7.0 and is shared by MeasurePM and MeasurePMHS; neither call may write it.
  EXPECT_EQ(v, 7.0) << "no reading";
}
