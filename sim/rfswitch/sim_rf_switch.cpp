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
  if (t.size() < 4 || t.compare(0, 2, "(@") != 0 || t.back() != ')') return false;
  std::string body = t.substr(2, t.size() - 3);
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t comma = body.find(',', pos);
    std::string item = strip_blanks(body.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    std::size_t colon = item.find(':');
    auto number = [](const std::string& s, int* v) {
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
      if (c / 100 < 1 || c / 100 > 2 || c % 100 > 9) return false;
      out->push_back(c);
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return !out->empty();
}

bool header_is(const std::string& h, const char* longform, const char* shortform) { return h == longform || h == shortform; }

}  // namespace

SwitchDriver::SwitchDriver() : LineInstrument("RF switch driver 11713C") {}

bool SwitchDriver::closed(int relay, int bank) const {
  std::lock_guard lock(m_);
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
  return unknown_;
}

std::optional<std::string> SwitchDriver::command(const std::string& line) {
  std::lock_guard lock(m_);
  std::string cmd = strip_blanks(line);
  if (cmd.empty()) return std::nullopt;
  std::string u = platform::text::upper(cmd);
  if (u == "*IDN?") return std::string("Agilent Technologies,11713C,MY49000101,1.2.0");
  if (u == "*RST") {
    closed_ = {};
    return std::nullopt;
  }
  if (u.rfind("ROUT", 0) == 0 || u.rfind(":ROUT", 0) == 0) {
    bool ok = false;
    auto reply = scpi(u, &ok);
    if (!ok) unknown_.push_back(cmd);
    return reply;
  }
  if (!native(u)) unknown_.push_back(cmd);
  return std::nullopt;
}

// Letters A and B followed by relay digits; semicolons and blanks between. All or nothing.
bool SwitchDriver::native(const std::string& cmd) {
  auto next = closed_[1];
  int mode = 0;  // 'A' or 'B'
  bool digit_seen = true;
  for (char c : cmd) {
    if (c == 'A' || c == 'B') {
      if (!digit_seen) return false;
      mode = c;
      digit_seen = false;
    } else if (c >= '0' && c <= '9') {
      if (!mode) return false;
      next[static_cast<std::size_t>(c - '0')] = mode == 'A';
      digit_seen = true;
    } else if (c == ';' || c == ' ' || c == '\t') {
      if (!digit_seen) return false;
    } else {
      return false;
    }
  }
  if (!mode || !digit_seen) return false;
  closed_[1] = next;
  return true;
}

std::optional<std::string> SwitchDriver::scpi(const std::string& cmd, bool* ok) {
  std::string c = cmd[0] == ':' ? cmd.substr(1) : cmd;
  std::size_t blank = c.find_first_of(" \t");
  std::string header = c.substr(0, blank);
  std::string arg = blank == std::string::npos ? std::string() : c.substr(blank);
  std::size_t colon = header.find(':');
  if (colon == std::string::npos || !header_is(header.substr(0, colon), "ROUTE", "ROUT")) return std::nullopt;
  std::string verb = header.substr(colon + 1);
  const bool query = !verb.empty() && verb.back() == '?';
  if (query) verb.pop_back();
  const bool close = header_is(verb, "CLOSE", "CLOS");
  if (!close && verb != "OPEN") return std::nullopt;
  std::vector<int> channels;
  if (!channel_list(arg, &channels)) return std::nullopt;
  *ok = true;
  if (query) {
    std::string out;
    for (int ch : channels) {
      bool is_closed = closed_[static_cast<std::size_t>(ch / 100 - 1)][static_cast<std::size_t>(ch % 100)];
      out += std::string(out.empty() ? "" : ",") + ((is_closed == close) ? "1" : "0");
    }
    return out;
  }
  for (int ch : channels) closed_[static_cast<std::size_t>(ch / 100 - 1)][static_cast<std::size_t>(ch % 100)] = close;
  return std::nullopt;
}

void register_devices() {
  auto make = [](const sim::Options&) { return std::make_shared<SwitchDriver>(); };
  sim::register_device("11713c", make);
  sim::register_device("rfswitch", make);
}

SwitchDriver* switch_of(sim::Instrument* instrument) {
  if (auto* f = dynamic_cast<sim::FaultyInstrument*>(instrument)) instrument = &f->inner();
  return dynamic_cast<SwitchDriver*>(instrument);
}

}  // namespace sim::rfswitch
