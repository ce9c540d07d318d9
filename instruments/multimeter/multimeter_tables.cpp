/*
 * Describes each supported meter as data: its bus, how its IDN model field is matched, the limits
 * set on identification, its popup texts, and the command steps of each set-up and reading. The
 * three entries are built once into a static table. The multimeter operations look up an entry by
 * type code and run its steps, and they take the shared IDN tail from here.
 */
#include "multimeter_tables.h"

#include "multimeter.h"

namespace multimeter {
namespace {

constexpr char kTail[] =
    " did not respond with an expected reply\nto the IDN? query.  Unable to determine the\nv_max, and imax of this "
    "instrument.\n";

// The 34405 entry starts as a copy of the 34401 entry. It keeps the whole-field match, the mode
// reset, the function flags and ":READ?", then replaces the bus, limits, texts and steps.
std::vector<Meter> build() {
  std::vector<Meter> v;
  Meter k{};
  k.type = DMM_TYPE_6485;
  k.io_type = IO_TYPE_GPIB;
  k.id_at = 6;  // "MODEL 6485"
  k.id_text = "6485";
  k.vmax = 20.0;
  k.imax = 20.0;
  k.idn_title = "KT 6485 'IDN?' Query Error";
  k.idn_text = "KT6485";
  k.curr_first = {{":CONF:CURR:DC"}};
  k.curr_limited = true;
  // range_9 formats the range with nine decimals.
  k.curr = {{":CURR:RANG %.9f", Arg::range_9}, {":DISP:DIG 6"}, {":NPLC .1"}, {":SYST:ZCH OFF"},
            {":SYST:AZER:STAT OFF"}, {":SENS:CURR:RANG:AUTO OFF"}, {":TRIG:DEL 0"}, {":AVER:COUN 4"},
            {":AVER:TCON REP"}, {":AVER ON"}, {":FORM:ELEM READ"}};
  k.meas_before = {":INIT"};
  k.meas_query = ":FETC?";
  v.push_back(k);

  Meter a{};
  a.type = DMM_TYPE_34401;
  a.io_type = IO_TYPE_GPIB;
  a.id_whole = true;
  a.id_text = "34401A";
  a.vmax = 200.0;
  a.imax = 3.0;
  a.mode_on_identify = true;
  a.idn_title = "HP 34401A 'IDN?' Query Error";
  a.idn_text = "HP34401A";
  a.curr = {{":SENS:ZERO:AUTO OFF"},
            {":SENS:FUNC 'CURR:DC'"},
            {":CONF:CURR:DC %.3f", Arg::range_3},
            {"TRIG:DELAY:AUTO OFF", Arg::none, true},
            {"TRIG:DELAY 0.0", Arg::none, true},
            {"CURR:DC:NPLC 0.2", Arg::none, true}};
  a.has_volt = a.has_res = true;
  a.volt = {{":SENS:ZERO:AUTO OFF"}, {"VOLT:DC:NPLC 1"}, {":SENS:FUNC 'VOLT:DC'"}};
  a.res = {{":SENS:ZERO:AUTO OFF"}, {"VOLT:DC:NPLC .1"}, {":SENS:FUNC 'RES'"}, {"RES:NPLC 0.2"}};
  a.meas_query = ":READ?";
  v.push_back(a);

  Meter u = a;
  u.type = DMM_TYPE_34405;
  u.io_type = IO_TYPE_USB;
  u.usb_manufacturer = "0x0957";
  u.usb_model = "0x0618";
  u.id_text = "34405A";
  u.vmax = 1000.0;
  u.imax = 10.0;
  u.idn_title = "HP 34405A 'IDN?' Query Error";
  u.idn_text = "HP34405A";
  u.curr = {{":SENS:FUNC 'CURR:DC'"}, {":CONF:CURR:DC %.3f", Arg::range_3}};
  u.volt = {{":SENS:FUNC 'VOLT:DC'"}};
  // The 34405 keeps no fast-only steps, so the fast flag has no effect on it.
  u.res = {{":SENS:FUNC 'RES'"}};
  v.push_back(u);
  return v;
}

}  // namespace

// The table is built on the first call, and the returned pointer stays valid for the life of the
// program. An unknown code, 0 included, gives nullptr.
const Meter* find_meter(int type) {
  static const std::vector<Meter> meters = build();
  for (const Meter& m : meters)
    if (m.type == type) return &m;
  return nullptr;
}

const char* idn_tail() { return kTail; }

}  // namespace multimeter
