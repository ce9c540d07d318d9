/*
 * Implements the simulated 11713 switch driver: command() strips each line, tries the native A/B
 * relay form on its upper-cased text, and hands anything else to the SCPI interpreter, whose
 * ROUTe:OPEN and ROUTe:CLOSe handlers turn channel lists into bank and relay indices. All relay
 * state sits in closed_, guarded by m_ in command(), closed() and unknown_commands();
 * closed_relays() and relay_word() read through closed() one relay at a time. register_devices()
 * offers the driver under two kind names, and switch_of() reaches it through a fault wrapper.
 */
#include "sim_rf_switch.h"

#include <cctype>

#include "bench.h"
#include "faults.h"
#include "text.h"

namespace sim::rfswitch {
namespace {

// Without the blanks, tabs and line ends around it. A \v or \f stays part of the command, as the
// driver has always read it (platform::text::trim would take them too).
std::string strip_blanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// "(@201,203,100:102)" -> the channels; false for anything else.
bool channel_list(const std::string& text, std::vector<int>* out) {
  std::string t = strip_blanks(text);
  // At least "(@", one character and ")"; the body is what lies between them, so "(@201,203)"
  // gives "201,203".
  if (t.size() < 4 || t.compare(0, 2, "(@") != 0 || t.back() != ')') return false;
  std::string body = t.substr(2, t.size() - 3);
  std::size_t pos = 0;
  // Each pass reads one comma-separated item; a trailing comma leaves an empty last item, which
  // number() refuses, so "(@201,)" fails.
  while (pos <= body.size()) {
    std::size_t comma = body.find(',', pos);
    std::string item = strip_blanks(body.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    std::size_t colon = item.find(':');
    auto number = [](const std::string& s, int* v) {
      // Digits only and at most three of them, so stoi cannot throw or overflow here.
      if (s.empty() || s.size() > 3) return false;
      for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      *v = std::stoi(s);
      return true;
    };
    int a = 0, b = 0;
    if (colon == std::string::npos) {
      if (!number(item, &a)) return false;
      b = a;
    } else if (!number(strip_blanks(item.substr(0, colon)), &a) || !number(strip_blanks(item.substr(colon + 1)), &b) ||
               b < a) {
      return false;
    }
    for (int c = a; c <= b; ++c) {
      // The hundreds digit is the bank (1 or 2) and the last two digits the relay (0 to 9): 210
      // and 301 are refused, and 105:107 expands to 105, 106, 107.
      if (c / 100 < 1 || c / 100 > 2 || c % 100 > 9) return false;
      out->push_back(c);
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return !out->empty();
}


}  // namespace

SwitchDriver::SwitchDriver()
    : LineInstrument("RF switch driver 11713C"), scpi_({.idn = "Agilent Technologies,11713C,MY49000101,1.2.0"}) {
  using scpi::Call;
  using scpi::Form;
  using scpi::Reply;
  // *RST opens every relay of both banks.
  scpi_.on_reset = [this] { closed_ = {}; };
  // One handler per verb; close is both the state the command sets and the state the query reports
  // as 1.
  for (bool close : {false, true}) {
    scpi_.add(close ? "ROUTe:CLOSe" : "ROUTe:OPEN", Form::both, [this, close](Call& c) -> Reply {
      if (!c.arity(1, 1)) return std::nullopt;
      std::vector<int> channels;
      if (!channel_list(c.arg(0), &channels)) return c.illegal();
      auto state = [this](int ch) -> bool& {
        // Channel 203 maps to closed_[1][3]; channel_list has already bounded both indices.
        return closed_[static_cast<std::size_t>(ch / 100 - 1)][static_cast<std::size_t>(ch % 100)];
      };
      if (c.query()) {
        // 1 for each relay in the state asked about.
        std::string out;
        // With 201 closed, ROUT:OPEN? (@201,202) gives "0,1" and ROUT:CLOS? gives "1,0".
        for (int ch : channels) out += std::string(out.empty() ? "" : ",") + (state(ch) == close ? "1" : "0");
        return out;
      }
      for (int ch : channels) state(ch) = close;
      return std::nullopt;
    });
  }
}

bool SwitchDriver::closed(int relay, int bank) const {
  std::lock_guard lock(m_);
  // Out-of-range arguments read as open instead of indexing past the arrays.
  if (relay < 0 || relay > 9 || bank < 1 || bank > 2) return false;
  return closed_[static_cast<std::size_t>(bank - 1)][static_cast<std::size_t>(relay)];
}

std::vector<int> SwitchDriver::closed_relays(int bank) const {
  std::vector<int> out;
  for (int r = 0; r < 10; ++r)
    if (closed(r, bank)) out.push_back(r);
  return out;
}

int SwitchDriver::relay_word() const {
  int w = 0;
  for (int r = 0; r < 10; ++r)
    if (closed(r, 2)) w |= r == 0 ? 0x200 : 1 << (r - 1);
  return w;
}

std::vector<std::string> SwitchDriver::unknown_commands() const {
  std::lock_guard lock(m_);
  return scpi_.refused();
}

std::optional<std::string> SwitchDriver::command(const std::string& line) {
  std::lock_guard lock(m_);
  std::string cmd = strip_blanks(line);
  // The native form is matched upper-cased, so "a1" also closes relay 1; SCPI gets the stripped
  // text with its case unchanged.
  if (cmd.empty() || native(platform::text::upper(cmd))) return std::nullopt;
  return scpi_.message(cmd);
}

// Letters A and B followed by relay digits; semicolons and blanks between. All or nothing.
bool SwitchDriver::native(const std::string& cmd) {
  // Works on a copy of bank 2, so a command that fails part-way, such as "A1X2", leaves the relays
  // as they were.
  auto next = closed_[1];
  int mode = 0;  // 'A' or 'B'
  // Starts true so a first letter is accepted; a letter must then get a digit before the next
  // letter, separator or end, so "AB1" and "A;" fail.
  bool digit_seen = true;
  for (char c : cmd) {
    if (c == 'A' || c == 'B') {
      if (!digit_seen) return false;
      mode = c;
      digit_seen = false;
    } else if (c >= '0' && c <= '9') {
      if (!mode) return false;
      // A closes and B opens, applied in order: "B1234A1" opens 1 to 4 and then closes 1 again.
      next[static_cast<std::size_t>(c - '0')] = mode == 'A';
      digit_seen = true;
    } else if (c == ';' || c == ' ' || c == '\t') {
      if (!digit_seen) return false;
    } else {
      return false;
    }
  }
  // A line of only separators, or one ending in a bare letter, is not native.
  if (!mode || !digit_seen) return false;
  closed_[1] = next;
  return true;
}

void register_devices() {
  auto make = [](const sim::Options&) { return std::make_shared<SwitchDriver>(); };
  sim::register_device("11713c", make);
  sim::register_device("rfswitch", make);
}

SwitchDriver* switch_of(sim::Instrument* instrument) {
  // Unwraps one FaultyInstrument layer so a fault-wrapped target still yields its switch; any
  // other instrument gives null.
  if (auto* f = dynamic_cast<sim::FaultyInstrument*>(instrument)) instrument = &f->inner();
  return dynamic_cast<SwitchDriver*>(instrument);
}

}  // namespace sim::rfswitch
