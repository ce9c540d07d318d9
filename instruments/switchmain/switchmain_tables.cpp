/*
 * Keeps one row per supported switch mainframe and looks rows up by type code; the driver takes
 * every command form, slot range and identification rule from these rows. find_mainframe scans the
 * static array in order and returns a pointer into it, so a row lives for the whole program.
 * relay_card_44471 returns the first row, so that row must stay the 3488's.
 */
#include "switchmain_tables.h"

#include "switchmain.h"

namespace switchmain {
namespace {

// The 34970 row's null close_fmt and open_all make CloseSwitch and OpenAll refuse that type, and
// its "" in place of a close form would instead send an empty command.
const Mainframe kMainframes[] = {
    {SWITCH_TYPE_3488, 5, "OPEN %d0%d", "CLOSE %d0%d", "", "ID?", false, 0, 7, "HP3488A", "HP3488 'ID?' Query Error",
     "HP3488 did not respond with an expected reply\nto the ID? query.\n", "CTYPE %d", false, 16},
    {SWITCH_TYPE_7001, 2, ":OPEN (@%d!%d)", ":CLOS (@%d!%d)", ":OPEN ALL", "*IDN?", true, 6, 4, "7001",
     "KT SWITCH 'IDN?' Query Error",
     "KT7001 did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
     "fmin,fmax of this instrument.\n", ":CONF:SLOT%d:CTYPE?", false, 5},
    {SWITCH_TYPE_34970, 3, ":OPEN (@%d!%d)", nullptr, nullptr, "*IDN?", true, 0, 5, "34970",
     "Agilent MUX 'IDN?' Query Error",
     "Agilent 34970 did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
     "fmin,fmax of this instrument.\n", "SYST:CTYPE? %d00", true, 5},
};

}  // namespace

const Mainframe* find_mainframe(int type) {
  for (const Mainframe& m : kMainframes)
    if (m.type == type) return &m;
  return nullptr;
}

const Mainframe& relay_card_44471() { return kMainframes[0]; }

}  // namespace switchmain
