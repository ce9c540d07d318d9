/*
 * Holds the fixed table of simulated CW source models and the lookups over it. cw_models() hands
 * out the whole table, find_cw_model() picks one entry by key, and oi_reply() builds the
 * fixed-width "OI" identification line of a native model from that entry's ranges. The table is a
 * const vector with static storage, so the references and pointers these functions return stay
 * valid for the program's run; the sources keep a reference to their entry and rely on that. Each
 * entry's two format strings are later fed a double (Hz or MHz, dBm) to produce the model's
 * read-back text.
 */
#include "cw_models.h"

#include <cstdio>

#include "c_locale.h"
#include "text.h"

namespace sim::cwsource {
namespace {

// Frequency in Hz with a sign and twelve significant digits in exponent form, so 5e8 reads back as
// "+5.00000000000E+08"; power as "%+.2f" gives "-20.50" or "+25.00".
constexpr const char* kHpHz = "%+.11E";
constexpr const char* kHpDbm = "%+.2f";

// Fields in CwModel order: key, driver type code, command set, *IDN? reply, fmin and fmax in MHz,
// pmin and pmax in dBm, frequency and power read-back formats, and the OI prefix. Only the two
// native-language entries carry an OI prefix, and the one with an empty idn answers no "*IDN?".
// Keys are matched case-insensitively and must be unique, because find_cw_model returns the first
// match. Formats of "%.0f" give whole Hz such as "2500000000", and "%.6f" gives native MHz such as
// "1000.000000".
const std::vector<CwModel> kModels = {
    // HP 8648 family (the 8647A answers as such and covers less than the 8648C it is read as).
    {"8647a", 8648, CommandSet::hp8648, "Hewlett-Packard,8647A,3625U00101,A.02.03", 0.25, 1000, -121, 10, kHpHz,
     kHpDbm, {}},
    {"8648a", 8648, CommandSet::hp8648, "Hewlett-Packard,8648A,3847A00123,B.04.02", 0.1, 1000, -136, 20, kHpHz,
     kHpDbm, {}},
    {"8648b", 8648, CommandSet::hp8648, "HEWLETT-PACKARD,HP8648B,3847A00124,B.04.02", 0.009, 2000, -136, 20, kHpHz,
     kHpDbm, {}},
    {"8648c", 8648, CommandSet::hp8648, "Hewlett-Packard,8648C,3847A00125,B.04.02", 0.009, 3200, -136, 20, kHpHz,
     kHpDbm, {}},
    {"8648d", 8648, CommandSet::hp8648, "Hewlett-Packard,8648D,3847A00126,B.04.02", 0.009, 4000, -136, 20, kHpHz,
     kHpDbm, {}},
    // HP 866x
    {"8664a", 866, CommandSet::hp866x, "HEWLETT-PACKARD,8664A,2811A00101,REV 06.02", 0.1, 3000, -130, 18, kHpHz,
     kHpDbm, {}},
    {"8665a", 866, CommandSet::hp866x, "HEWLETT-PACKARD,8665A,2811A00102,REV 06.02", 0.1, 4200, -130, 18, kHpHz,
     kHpDbm, {}},
    {"8665b", 866, CommandSet::hp866x, "HEWLETT-PACKARD,8665B,3438A00103,REV 06.02", 0.1, 6000, -130, 18, kHpHz,
     kHpDbm, {}},
    // HP 836xx
    {"83620b", 836, CommandSet::hp836xx, "HEWLETT-PACKARD,83620B,3844A00101,19 MAR 99", 10, 20000, -110, 18, kHpHz,
     kHpDbm, {}},
    {"83622b", 836, CommandSet::hp836xx, "HEWLETT-PACKARD,83622B,3844A00102,19 MAR 99", 2000, 20000, -110, 18,
     kHpHz, kHpDbm, {}},
    {"83623b", 836, CommandSet::hp836xx, "HEWLETT-PACKARD,83623B,3844A00103,19 MAR 99", 10, 20000, -110, 18, kHpHz,
     kHpDbm, {}},
    {"83630b", 836, CommandSet::hp836xx, "HEWLETT-PACKARD,83630B,3844A00104,19 MAR 99", 10, 26500, -110, 18, kHpHz,
     kHpDbm, {}},
    {"83640b", 836, CommandSet::hp836xx, "HEWLETT-PACKARD,83640B,3844A00105,19 MAR 99", 10, 40000, -110, 18, kHpHz,
     kHpDbm, {}},
    {"83650b", 836, CommandSet::hp836xx, "HEWLETT-PACKARD,83650B,3844A00106,19 MAR 99", 10, 50000, -110, 18, kHpHz,
     kHpDbm, {}},
    // E443x ESG
    {"e4430b", 44, CommandSet::agilent, "Hewlett-Packard,E4430B,US39440101,B.03.85", 0.25, 1000, -136, 20, kHpHz,
     kHpDbm, {}},
    {"e4431b", 44, CommandSet::agilent, "Hewlett-Packard,E4431B,US39440102,B.03.85", 0.25, 2000, -136, 20, kHpHz,
     kHpDbm, {}},
    {"e4432b", 44, CommandSet::agilent, "Hewlett-Packard,E4432B,US39440103,B.03.85", 0.25, 3000, -136, 20, kHpHz,
     kHpDbm, {}},
    {"e4433b", 44, CommandSet::agilent, "Hewlett-Packard,E4433B,US39440104,B.03.85", 0.25, 4000, -136, 20, kHpHz,
     kHpDbm, {}},
    {"e4438c", 44, CommandSet::agilent, "Agilent Technologies,E4438C,MY45090101,C.05.83", 0.25, 6000, -136, 20,
     kHpHz, kHpDbm, {}},
    {"esg-d4000b", 44, CommandSet::agilent, "Hewlett-Packard,ESG-D4000B,US38050101,B.03.50", 0.25, 4000, -136, 20,
     kHpHz, kHpDbm, {}},
    // N518x MXG
    {"n5181a", 51, CommandSet::agilent, "Agilent Technologies,N5181A,MY47070101,A.01.80", 0.1, 6000, -127, 17, kHpHz,
     kHpDbm, {}},
    {"n5182a", 51, CommandSet::agilent, "Agilent Technologies,N5182A,MY47070102,A.01.80", 0.1, 6000, -127, 17, kHpHz,
     kHpDbm, {}},
    {"n5183a", 51, CommandSet::agilent, "Agilent Technologies,N5183A,MY47070103,A.01.80", 0.1, 40000, -110, 20,
     kHpHz, kHpDbm, {}},
    // E82xx PSG: the driver reads the top frequency from the source.
    {"e8241a", 82, CommandSet::agilent, "Agilent Technologies,E8241A,US41140101,C.03.10", 0.25, 20000, -110, 25,
     kHpHz, kHpDbm, {}},
    {"e8254a", 82, CommandSet::agilent, "Agilent Technologies,E8254A,US41140102,C.03.10", 0.25, 40000, -110, 25,
     kHpHz, kHpDbm, {}},
    {"e8257d", 82, CommandSet::agilent, "Agilent Technologies,E8257D,MY45140103,C.04.86", 0.25, 20000, -110, 25,
     kHpHz, kHpDbm, {}},
    // Giga-tronics 2400 and 12000
    {"2400a", 24, CommandSet::gigatronics, "GIGA-TRONICS,2400A,240101,1.20", 10, 20000, -110, 20, "%.0f", "%.2f", {}},
    {"2408a", 24, CommandSet::gigatronics, "GIGA-TRONICS,2408A,240102,1.20", 10, 8000, -110, 20, "%.0f", "%.2f", {}},
    {"2420a", 24, CommandSet::gigatronics, "GIGA-TRONICS,2420A,240103,1.20", 10, 20000, -110, 20, "%.0f", "%.2f", {}},
    {"2428a", 24, CommandSet::gigatronics, "GIGA-TRONICS,2428A,240104,1.20", 2000, 8000, -110, 20, "%.0f", "%.2f",
     {}},
    {"12000a", 12000, CommandSet::gigatronics, "GIGA-TRONICS,12000A,120101,2.01", 10, 20000, -110, 20, "%.0f", "%.2f",
     {}},
    {"12008a", 12000, CommandSet::gigatronics, "GIGA-TRONICS,12008A,120102,2.01", 10, 8000, -110, 20, "%.0f", "%.2f",
     {}},
    {"12020a", 12000, CommandSet::gigatronics, "GIGA-TRONICS,12020A,120103,2.01", 10, 20000, -110, 20, "%.0f", "%.2f",
     {}},
    // The maker's own generator, CW commands only (its full stand-in is sim/r7650).
    {"r7650-cw", 7650, CommandSet::r7650, "Zorvane,QRX-R7650-20G,1001,1.1.0", 10, 20000, -30, 25, "%.0f", "%.2f", {}},
    // Native-language sources.
    {"mg3692b", 36, CommandSet::scpi_native, "ANRITSU,MG3692B,062101,2.35", 2000, 20000, -20, 30, "%.6f", "%.2f",
     "3692"},
    {"68369b", 68, CommandSet::native, {}, 10, 40000, -110, 20, "%.6f", "%.2f", "6836"},
    // An 836xx relative the driver opens and closes but does not identify.
    {"83751a", 8375, CommandSet::hp836xx, "HEWLETT-PACKARD,83751A,3610A00101,REV 1.0", 2000, 20000, -15, 17, kHpHz,
     kHpDbm, {}},
};

// Exactly `width` characters: the number right-aligned, cut when it does not fit.
std::string column(const char* fmt, double v, std::size_t width) {
  // The value is formatted into a 32-char buffer. A result longer than width is then cut from the
  // right, dropping trailing digits rather than rounding, and a shorter one is padded with leading
  // blanks. For example, "%.1f" of -20.0 at width 6 gives " -20.0". Because the string never
  // exceeds width after the resize, width - s.size() cannot wrap.
  char tmp[32];
  SnPrintfC(tmp, sizeof tmp, fmt, v);
  std::string s = tmp;
  if (s.size() > width) s.resize(width);
  return std::string(width - s.size(), ' ') + s;
}

}  // namespace

// The same static table on every call; callers may hold references into it.
const std::vector<CwModel>& cw_models() { return kModels; }

// Linear search in table order; the returned pointer points into the static table, and nullptr
// means no key matched.
const CwModel* find_cw_model(std::string_view key) {
  for (const CwModel& m : kModels)
    if (platform::text::iequal(m.key, key)) return &m;
  return nullptr;
}

std::string oi_reply(const CwModel& m) {
  // The prefix is forced to exactly four characters, so an empty prefix becomes four blanks and a
  // longer one is cut.
  std::string prefix(m.oi_prefix);
  prefix.resize(4, ' ');
  // Ranges are converted from MHz to GHz and placed in fixed columns of 5, 5, 6 and 4 characters,
  // so the line is always 30 characters long. For mg3692b the columns read "2.000", "20.00", "
  // -20.0" and "30.0"; for 68369b they read "0.010", "40.00", "-110.0" and "20.0".
  return prefix + column("%.3f", m.fmin_mhz / 1000.0, 5) + column("%.2f", m.fmax_mhz / 1000.0, 5) +
         column("%.1f", m.pmin_dbm, 6) + column("%.1f", m.pmax_dbm, 4) + " V1.04";
}

}  // namespace sim::cwsource
