// The family rows: every command format is fed the values its slots name, and every row that
// can be opened carries what all analyzers do.
#include "vna.h"  // first: the public header stands on its own

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>

#include "vna_steps.h"
#include "vna_tables.h"

namespace {

using vna::Family;
using vna::Slot;
using vna::Step;
using vna::Steps;
using vna::V;

// Counts the printf conversions in fmt, reading "%%" as a literal percent sign, so "100%% %d"
// counts 1.
int conversions(const char* fmt) {
  int n = 0;
  for (const char* p = fmt; *p; ++p)
    if (*p == '%') {
      // Stepping past the second '%' keeps a run like "%%%d" at one conversion: the pair is
      // consumed, then "%d" is counted.
      if (p[1] == '%') ++p;
      else ++n;
    }
  return n;
}

// Walks a step list and, recursively, each step's then and otherwise branches, extending `where`
// into a path such as "8753 select step 2 then step 0" so a failure names the exact nested step.
void check_steps(const std::vector<Step>& steps, const std::string& where) {
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    const std::string at = where + " step " + std::to_string(k);
    // Box steps are not put through Fill. Every other format must fill from default Values, so a
    // format whose conversions and slots disagree in count or type yields nullopt here.
    if (s.fmt && s.what != vna::Do::box) {
      EXPECT_TRUE(vna::Fill(s.fmt, s.slots, vna::Values{}).has_value()) << at << ": " << s.fmt;
    }
    if (s.fail_text) {
      // A failure text must take exactly two conversions, at least one of them "%s".
      EXPECT_EQ(conversions(s.fail_text), 2) << at;
      EXPECT_NE(std::strstr(s.fail_text, "%s"), nullptr) << at;
    }
    check_steps(s.then, at + " then");
    check_steps(s.otherwise, at + " otherwise");
  }
}

TEST(VnaRows, EveryFormatTakesItsSlots) {
  // Pairs each Steps member pointer with its name, so one loop reaches every list and the name
  // goes into the failure path.
  const std::pair<const char*, Steps Family::*> members[] = {
      {"select", &Family::select},         {"measure", &Family::measure},
      {"measure_one", &Family::measure_one}, {"freq_list", &Family::freq_list},
      {"freq_list2", &Family::freq_list2}, {"start_stop", &Family::start_stop},
      {"segments", &Family::segments},     {"cw_power_sweep", &Family::cw_power_sweep},
      {"continuous", &Family::continuous}, {"trace_memory", &Family::trace_memory},
      {"trace_data", &Family::trace_data}, {"trace_ddm", &Family::trace_ddm},
      {"take_sweep", &Family::take_sweep}, {"rf_state", &Family::rf_state},
      {"rf_power", &Family::rf_power},     {"averaging_on", &Family::averaging_on},
      {"averaging_off", &Family::averaging_off}, {"clear_status", &Family::clear_status},
      {"preset", &Family::preset},         {"initialize", &Family::initialize},
      {"response_cal", &Family::response_cal}};
  for (const Family& f : vna::families()) {
    for (const auto& [name, m] : members) check_steps((f.*m).steps, std::to_string(f.type) + " " + name);
    check_steps(f.marker.set.steps, std::to_string(f.type) + " marker");
    // Families that cannot be opened are only checked for formats; the capability rules below
    // apply to openable rows alone.
    if (!f.openable) continue;
    // What every analyzer that can be opened does.
    EXPECT_FALSE(f.ident.ranges.empty()) << f.type;
    // Each openable family must have these six rows known.
    for (auto m : {&Family::select, &Family::freq_list, &Family::continuous, &Family::rf_power,
                   &Family::clear_status, &Family::preset})
      EXPECT_TRUE((f.*m).known) << f.type;
    EXPECT_NE(f.reader, nullptr) << f.type;
    EXPECT_TRUE(f.measure_one.known) << f.type;
  }
  for (const auto* list : {&vna::kPnaTrigger, &vna::kRohdeTrigger, &vna::kHp87xxTrigger, &vna::kCustomDefine,
                           &vna::kCustomFeed, &vna::kCustomRead, &vna::kNoiseClassStart, &vna::kNoiseClassEnd})
    check_steps(*list, "shared steps");
}

TEST(VnaRows, FillTakesEachConversionFromItsSlot) {
  vna::Values v;
  v.start = 1000.0;
  v.stop = 2000.5;
  v.points = 201;
  v.name = "S21;";
  v.on = true;
  v.reply = "+1.60000000000E+01\n";
  struct Case {
    const char* fmt;
    std::vector<Slot> slots;
    std::optional<std::string> expected;
  };
  // The slot's number scales its value: 2000.5 × 1e6 gives 2000500000.0. Each nullopt case is a
  // type or count mismatch between conversions and slots.
  const Case cases[] = {
      {"SENS:FREQ:STOP %.1f;", {{V::stop, 1e6}}, "SENS:FREQ:STOP 2000500000.0;"},
      {"STAR%.6fMHZ;POIN%d;", {{V::start}, {V::points}}, "STAR1000.000000MHZ;POIN201;"},
      {"CALC:PAR:DEF '%s',%s", {{V::name}, {V::name}}, "CALC:PAR:DEF 'S21;',S21;"},
      {"AVERO%s;", {{V::onoff}}, "AVEROON;"},
      {"NUMG %d", {{V::reply_short}}, "NUMG 16"},
      {"SENS:SWE:GRO:COUN %.0f;", {{V::reply_number}}, "SENS:SWE:GRO:COUN 16;"},
      {"100%% %d", {{V::one}}, "100% 1"},
      {"%d", {{V::start}}, std::nullopt},             // a number for an integer conversion
      {"%s", {{V::points}}, std::nullopt},            // an integer for a text
      {"%d %d", {{V::points}}, std::nullopt},         // too few slots
      {"POIN%d", {{V::points}, {V::points}}, std::nullopt},  // too many
  };
  for (const Case& c : cases) EXPECT_EQ(vna::Fill(c.fmt, c.slots, v), c.expected) << c.fmt;
  v.reply = "70000";  // cut to 16 bits as the analyzer's factor is
  // 70000 − 65536 = 4464.
  EXPECT_EQ(vna::Fill("%d", {{V::reply_short}}, v), "4464");
  // A decimal-comma locale (where the machine has one) changes nothing the analyzer receives.
  const char* before = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because the next setlocale call may overwrite the string it returned; a
  // null result falls back to "C".
  const std::string saved = before ? before : "C";
  // Where the locale is not installed, setlocale returns null and the check is skipped.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    // Only level is set; "%7.3f" of −10.5 must give "-10.500" with a point, not a comma.
    EXPECT_EQ(vna::Fill("POWE %7.3f;", {{V::level}}, [] {
                vna::Values w;
                w.level = -10.5;
                return w;
              }()),
              "POWE -10.500;");
    std::setlocale(LC_NUMERIC, saved.c_str());
  }
}

TEST(VnaRows, NamesThatMayGoIntoCommands) {
  struct Case {
    const char* name;
    bool trailing;
    bool ok;
  };
  // A trailing ';' is accepted only when `trailing` is true. A mid-name ';', quotes and tabs are
  // refused, while a backslash, a space and the empty name pass. Null is refused.
  const Case cases[] = {{"S21;", true, true},       {"S21;", false, false}, {"S2;1", true, false},
                        {"C:\\a b.csa", false, true}, {"a'b", true, false},  {"a\"b", false, false},
                        {"a\tb", false, false},      {"", false, true},      {nullptr, false, false}};
  // Null is printed as "null" because streaming a null char pointer is undefined.
  for (const Case& c : cases) EXPECT_EQ(vna::NameOk(c.name, c.trailing), c.ok) << (c.name ? c.name : "null");
}

}  // namespace
