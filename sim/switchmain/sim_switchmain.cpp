/*
 * Simulates three relay mainframes that keep the set of closed (slot, channel) pairs and report
 * the card in each slot. command() takes the lock and hands each line either to hp3488(), a word
 * parser for the 3488A, or to the SCPI interpreter, whose grammar define_grammar() builds for the
 * 7001 and 34970A. Both paths change relays only through relay(), which checks the slot against
 * max_slot() and the channel against the card's channel count. Lines neither path takes end up in
 * unknown_ or in the interpreter's refused list, and unknown_commands() merges the two.
 * register_devices() builds each kind from slotN=CARD options.
 */
#include "sim_switchmain.h"

#include "bench.h"
#include "scpi_core.h"
#include "scpi_text.h"
#include "text.h"

namespace sim::switchmain {
namespace {

namespace text = platform::text;

// One known card model: the id used in options and cards_, its channel count, and the text the
// CTYPE queries answer.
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

// Matches ids without regard to case; an id not in kCards gives nullptr, which channels() reads as
// 0 channels and the CTYPE queries as an empty slot.
const Card* card(const std::string& id) {
  for (const Card& c : kCards)
    if (text::iequal(c.id, id)) return &c;
  return nullptr;
}

}  // namespace

RelayMainframe::RelayMainframe(Mainframe kind, std::map<int, std::string> cards)
    : LineInstrument(kind == Mainframe::hp3488a ? "HP 3488A" : kind == Mainframe::kt7001 ? "Keithley 7001" : "34970A"),
      kind_(kind), cards_(std::move(cards)),
      scpi_({.idn = kind == Mainframe::kt7001 ? "KEITHLEY INSTRUMENTS INC.,MODEL 7001,0,A06  /A02"
                                              : "HEWLETT-PACKARD,34970A,0,13-2-2",
             .plus = kind != Mainframe::kt7001}) {
  // The 3488A's lines never reach scpi_, because command() routes them to hp3488(), so only the
  // SCPI kinds get a grammar.
  if (kind_ != Mainframe::hp3488a) define_grammar();
}

// The SCPI mainframes: the cards in their slots, and their relays by channel list.
void RelayMainframe::define_grammar() {
  using scpi::Call;
  using scpi::Form;
  using scpi::Reply;
  // A reset through the interpreter opens every relay. It does not touch resets_, which counts
  // only the 3488A's CRESET.
  scpi_.on_reset = [this] { closed_.clear(); };
  if (kind_ == Mainframe::kt7001) {
    // A slot suffix outside those listed is refused (SLOT3 queues -114 in the test). A slot with
    // no card answers "NONE".
    scpi_.add("CONFigure:SLOT#:CTYPe", Form::query, [this](Call& c) -> Reply {
      if (!c.suffix_in(0, 1, 2) || !c.none()) return std::nullopt;
      auto it = cards_.find(c.suffix());
      return it == cards_.end() ? std::string("NONE") : it->second;
    });
    scpi_.add("[ROUTe:]CLOSe:STATe", Form::query, [this](Call& c) -> Reply {
      if (!c.none()) return std::nullopt;
      std::string s;
      // closed_ is ordered by slot, then channel, so the list comes out sorted. For example,
      // {(1,5),(1,7)} gives "(@1!5,1!7)", and no closed relay gives "(@)".
      for (const auto& [slot, ch] : closed_) s += (s.empty() ? "" : ",") + std::to_string(slot) + "!" + std::to_string(ch);
      return "(@" + s + ")";
    });
  } else {
    scpi_.add("SYSTem:CTYPe", Form::query, [this](Call& c) -> Reply {
      // The argument is the slot times 100. "200" is slot 2, which answers "0,0,0,0" when empty,
      // and "150" is refused as illegal (-224).
      auto v = c.arity(1, 1) ? c.integer(100, 399) : std::nullopt;
      if (!v) return std::nullopt;
      if (*v % 100 != 0) return c.illegal();
      auto it = cards_.find(static_cast<int>(*v / 100));
      const Card* k = it == cards_.end() ? nullptr : card(it->second);
      return std::string(k ? k->description : "0,0,0,0");
    });
  }
  // One handler serves OPEN and CLOSe, both as commands and as queries.
  for (bool close : {false, true}) {
    scpi_.add(close ? "[ROUTe:]CLOSe" : "[ROUTe:]OPEN", Form::both, [this, close](Call& c) -> Reply {
      // OPEN ALL belongs to the 7001 only. On the 34970A "ALL" goes on to channel_list(), which
      // rejects it with -224.
      if (!close && kind_ == Mainframe::kt7001 && !c.query() && c.count() == 1 && scpi::is_word("ALL", c.arg(0))) {
        closed_.clear();
        return std::nullopt;
      }
      if (!c.arity(1, 1)) return std::nullopt;
      std::vector<std::pair<int, int>> relays;
      if (!channel_list(c.arg(0), &relays)) return c.illegal();
      // Every address is checked before any relay moves, so a list with one bad address changes
      // nothing. On a C7011 (40 channels) 1!41 is a conflict, and so is any channel in an empty
      // slot.
      for (const auto& [slot, ch] : relays)
        if (slot > max_slot() || channels(slot) < ch) return c.conflict();
      if (c.query()) {
        // 1 for each relay in the state asked about.
        std::string r;
        // Each answer is "1" when the relay is in the state asked about: closed for CLOSe?, open
        // for OPEN?. With (1,1) and (1,3) closed, "CLOS? (@101,102,103)" gives "1,0,1".
        for (const auto& relay : relays) r += std::string(r.empty() ? "" : ",") + (closed_.count(relay) == (close ? 1u : 0u) ? "1" : "0");
        return r;
      }
      for (const auto& [slot, ch] : relays) relay(slot, ch, close);
      return std::nullopt;
    });
  }
}

// Returns the set by value under the lock, so a caller on another thread gets a consistent
// snapshot.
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
  std::vector<std::string> out = unknown_;
  out.insert(out.end(), scpi_.refused().begin(), scpi_.refused().end());
  return out;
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
  // Each unknown line queues error "2", at most 20 of them; ERR? takes them oldest first.
  if (errors_.size() < 20) errors_.push_back("2");
}

bool RelayMainframe::relay(int slot, int channel, bool close) {
  if (slot < 1 || slot > max_slot()) return false;
  const int n = channels(slot);
  // The 3488A numbers channels from 0 and the SCPI kinds from 1. On a 44471 (10 channels), "CLOSE
  // 109" is accepted but "CLOSE 110" is refused and recorded as unknown.
  const int first = kind_ == Mainframe::hp3488a ? 0 : 1;
  if (channel < first || channel >= first + n) return false;
  if (close) closed_.insert({slot, channel});
  else closed_.erase({slot, channel});
  return true;
}

std::optional<std::string> RelayMainframe::command(const std::string& line) {
  std::lock_guard lock(m_);
  return kind_ == Mainframe::hp3488a ? hp3488(line) : scpi_.message(line);
}

std::optional<std::string> RelayMainframe::hp3488(const std::string& line) {
  const std::vector<std::string> w = text::words(text::upper(line));
  // Takes exactly one three-digit argument: its first digit is the slot and its last two are the
  // channel, so "105" is slot 1, channel 5.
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
  // A slot outside 1..5 falls through to unknown(). CRESET counts the reset for that slot and
  // opens only that slot's relays.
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

// Accepts "(@" items ")" only. "s!c" takes slot 1..9 and channel 1..999 on either SCPI kind; a
// bare three-digit "scc" is taken only by the 34970A, so "103" gives (1,3). Slots and channels are
// checked against the cards by the caller. A list that yields no relay returns false.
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

// Each kind starts with its default card in slot 1. slot1..slot5 options replace or ("none") clear
// a slot, stored under the card's canonical id. Any other key, an unknown card or a bad slot
// returns nullptr, refusing the options.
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

// Looks through one WrappedInstrument layer; gives nullptr when the instrument is not a
// RelayMainframe.
RelayMainframe* mainframe_of(sim::Instrument* instrument) {
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<RelayMainframe*>(instrument);
}

}  // namespace sim::switchmain
