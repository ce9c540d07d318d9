#include "sim_switchmain.h"

#include "bench.h"
#include "scpi_text.h"
#include "text.h"

namespace sim::switchmain {
namespace {

namespace text = platform::text;

struct Card {
  const char* id;
  int channels;
  const char* description;  // 3488 CTYPE; 34970 SYST:CTYPE?
};

const Card kCards[] = {
    {"44471", 10, "44471 GENERAL PURPOSE RELAY"},
    {"C7011", 40, "C7011"},
    {"34901A", 22, "HEWLETT-PACKARD,34901A,0,1.0"},
    {"34903A", 20, "HEWLETT-PACKARD,34903A,0,1.0"},
};

const Card* card(const std::string& id) {
  for (const Card& c : kCards)
    if (text::iequal(c.id, id)) return &c;
  return nullptr;
}

}  // namespace

RelayMainframe::RelayMainframe(Mainframe kind, std::map<int, std::string> cards)
    : LineInstrument(kind == Mainframe::hp3488a ? "HP 3488A" : kind == Mainframe::kt7001 ? "Keithley 7001" : "34970A"),
      kind_(kind), cards_(std::move(cards)) {}

std::set<std::pair<int, int>> RelayMainframe::closed() const {
  std::lock_guard lock(m_);
  return closed_;
}

int RelayMainframe::card_resets(int slot) const {
  std::lock_guard lock(m_);
  auto it = resets_.find(slot);
  return it == resets_.end() ? 0 : it->second;
}

std::vector<std::string> RelayMainframe::unknown_commands() const {
  std::lock_guard lock(m_);
  return unknown_;
}

int RelayMainframe::max_slot() const {
  return kind_ == Mainframe::hp3488a ? 5 : kind_ == Mainframe::kt7001 ? 2 : 3;
}

int RelayMainframe::channels(int slot) const {
  auto it = cards_.find(slot);
  const Card* c = it == cards_.end() ? nullptr : card(it->second);
  return c ? c->channels : 0;
}

void RelayMainframe::unknown(const std::string& line) {
  unknown_.push_back(line);
  if (errors_.size() < 20) errors_.push_back(kind_ == Mainframe::hp3488a ? "2" : "-221,\"Settings conflict\"");
}

bool RelayMainframe::relay(int slot, int channel, bool close) {
  if (slot < 1 || slot > max_slot()) return false;
  const int n = channels(slot);
  const int first = kind_ == Mainframe::hp3488a ? 0 : 1;
  if (channel < first || channel >= first + n) return false;
  if (close) closed_.insert({slot, channel});
  else closed_.erase({slot, channel});
  return true;
}

std::optional<std::string> RelayMainframe::command(const std::string& line) {
  std::lock_guard lock(m_);
  return kind_ == Mainframe::hp3488a ? hp3488(line) : scpi(line);
}

std::optional<std::string> RelayMainframe::hp3488(const std::string& line) {
  const std::vector<std::string> w = text::words(text::upper(line));
  auto address = [&](int* slot, int* channel) {
    if (w.size() != 2 || w[1].size() != 3) return false;
    auto v = text::parse_int(w[1], 0, 999);
    if (!v) return false;
    *slot = static_cast<int>(*v / 100);
    *channel = static_cast<int>(*v % 100);
    return true;
  };
  int slot = 0, channel = 0;
  if (w.size() == 1 && w[0] == "ID?") return std::string("HP3488A");
  if (w.size() == 1 && w[0] == "ERR?") {
    if (errors_.empty()) return std::string("0");
    std::string e = errors_.front();
    errors_.erase(errors_.begin());
    return e;
  }
  if (w.size() == 2 && (w[0] == "CTYPE" || w[0] == "CRESET")) {
    auto s = text::parse_int(w[1], 1, 5);
    if (s) {
      const int n = static_cast<int>(*s);
      if (w[0] == "CRESET") {
        ++resets_[n];
        for (auto it = closed_.begin(); it != closed_.end();) it = it->first == n ? closed_.erase(it) : std::next(it);
        return std::nullopt;
      }
      auto it = cards_.find(n);
      const Card* c = it == cards_.end() ? nullptr : card(it->second);
      return std::string(c ? c->description : "00000 NO CARD INSTALLED");
    }
  } else if ((w[0] == "OPEN" || w[0] == "CLOSE") && address(&slot, &channel)) {
    if (relay(slot, channel, w[0] == "CLOSE")) return std::nullopt;
  } else if (w[0] == "VIEW" && address(&slot, &channel) && slot >= 1 && slot <= 5 && channels(slot) > channel) {
    return std::string(closed_.count({slot, channel}) ? "CLOSED 0" : "OPEN   1");
  }
  unknown(line);
  return std::nullopt;
}

bool RelayMainframe::channel_list(const std::string& list, std::vector<std::pair<int, int>>* out) const {
  std::string t = text::trim(list);
  if (t.size() < 3 || t.compare(0, 2, "(@") != 0 || t.back() != ')') return false;
  for (const std::string& item : text::split(t.substr(2, t.size() - 3), ',')) {
    const std::string a = text::trim(item);
    const std::size_t bang = a.find('!');
    if (bang != std::string::npos) {
      auto s = text::parse_int(a.substr(0, bang), 1, 9);
      auto c = text::parse_int(a.substr(bang + 1), 1, 999);
      if (!s || !c) return false;
      out->push_back({static_cast<int>(*s), static_cast<int>(*c)});
    } else {
      if (kind_ != Mainframe::ag34970a || a.size() != 3) return false;
      auto v = text::parse_int(a, 100, 999);
      if (!v) return false;
      out->push_back({static_cast<int>(*v / 100), static_cast<int>(*v % 100)});
    }
  }
  return !out->empty();
}

std::optional<std::string> RelayMainframe::scpi(const std::string& line) {
  std::optional<std::string> reply;
  for (const std::string& part : scpi::split_message(line)) {
    const scpi::Command c = scpi::parse_command(part);
    std::vector<int> n;
    if (c.query && c.header == "*IDN") {
      reply = kind_ == Mainframe::kt7001 ? "KEITHLEY INSTRUMENTS INC.,MODEL 7001,0,A06  /A02"
                                         : "HEWLETT-PACKARD,34970A,0,13-2-2";
      continue;
    }
    if (!c.query && c.header == "*RST") {
      closed_.clear();
      continue;
    }
    if (c.query && scpi::match("SYSTem:ERRor", c.header)) {
      reply = scpi::next_error(errors_);
      continue;
    }
    if (kind_ == Mainframe::kt7001 && c.query && scpi::match("CONFigure:SLOT#:CTYPe", c.header, &n) && n[0] >= 1 &&
        n[0] <= 2) {
      auto it = cards_.find(n[0]);
      reply = it == cards_.end() ? std::string("NONE") : it->second;
      continue;
    }
    if (kind_ == Mainframe::ag34970a && c.query && scpi::match("SYSTem:CTYPe", c.header)) {
      auto v = text::parse_int(c.args, 100, 399);
      if (v && *v % 100 == 0) {
        auto it = cards_.find(static_cast<int>(*v / 100));
        const Card* k = it == cards_.end() ? nullptr : card(it->second);
        reply = k ? k->description : "0,0,0,0";
        continue;
      }
    }
    if (kind_ == Mainframe::kt7001 && c.query && scpi::match("CLOSe:STATe", c.header)) {
      std::string s;
      for (const auto& [slot, ch] : closed_) s += (s.empty() ? "" : ",") + std::to_string(slot) + "!" + std::to_string(ch);
      reply = "(@" + s + ")";
      continue;
    }
    const bool open = scpi::match("[ROUTe:]OPEN", c.header);
    const bool close = scpi::match("[ROUTe:]CLOSe", c.header);
    if (!c.query && (open || close)) {
      if (open && kind_ == Mainframe::kt7001 && scpi::is_word("ALL", c.args)) {
        closed_.clear();
        continue;
      }
      std::vector<std::pair<int, int>> relays;
      bool ok = channel_list(c.args, &relays);
      for (const auto& [slot, ch] : relays) ok = ok && slot <= max_slot() && channels(slot) >= ch;
      if (ok) {
        for (const auto& [slot, ch] : relays) relay(slot, ch, close);
        continue;
      }
    }
    unknown(part);
  }
  return reply;
}

void register_devices() {
  struct Kind {
    const char* name;
    Mainframe kind;
    const char* default_card;
  };
  for (Kind k : {Kind{"hp3488a", Mainframe::hp3488a, "44471"}, Kind{"kt7001", Mainframe::kt7001, "C7011"},
                 Kind{"ag34970a", Mainframe::ag34970a, "34901A"}}) {
    const Mainframe kind = k.kind;
    const std::string first = k.default_card;
    sim::register_device(k.name, [kind, first](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
      std::map<int, std::string> cards{{1, first}};
      for (const auto& [key, value] : o) {
        auto slot = key.rfind("slot", 0) == 0 ? text::parse_int(key.substr(4), 1, 5) : std::nullopt;
        if (!slot) return nullptr;
        if (text::iequal(value, "none")) cards.erase(static_cast<int>(*slot));
        else if (card(value)) cards[static_cast<int>(*slot)] = card(value)->id;
        else return nullptr;
      }
      return std::make_shared<RelayMainframe>(kind, cards);
    });
  }
}

RelayMainframe* mainframe_of(sim::Instrument* instrument) {
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<RelayMainframe*>(instrument);
}

}  // namespace sim::switchmain
