#pragma once
// Protocol tests: a driver operation against a stand-in that plays a list of (bytes the host
// writes, bytes it answers) pairs, in order, and a check that the host wrote exactly those bytes,
// terminators included.
#include <optional>
#include <string>
#include <vector>

#include "stand_in.h"
#include "wire.h"

namespace test_support {

struct WirePair {
  std::string sent;                  // the line as written, terminator included
  std::optional<std::string> reply = std::nullopt;  // the answer as sent back, terminator included; none: silent
};
using Wire = std::vector<WirePair>;

// Answers the Nth line the host writes with the Nth pair's reply, whatever the line is (the
// check compares the lines afterwards), and nothing past the last pair. A line ends at a line
// feed or at END.
class ProtocolInstrument : public sim::LineInstrument {
 public:
  explicit ProtocolInstrument(Wire wire) : LineInstrument("protocol"), wire_(std::move(wire)) {
    set_terminators({"\n", ""});  // the pairs' replies carry their own terminators
  }

 protected:
  std::optional<std::string> command(const std::string&) override {
    if (next_ >= wire_.size()) return std::nullopt;
    return wire_[next_++].reply;
  }

 private:
  Wire wire_;
  std::size_t next_ = 0;
};

// The exchanges as lines to compare, non-printing bytes escaped: "> FREQ 1\n", "< 1000\r\n".
// Over a line-framed stream a message's last line feed is its END, which the stand-in hears as
// END: the line feed a command ends with does not show there.
inline std::vector<std::string> wire_lines(const Wire& wire) {
  std::vector<std::string> out;
  for (const WirePair& p : wire) {
    std::string sent = p.sent;
    if (over_the_wire() && !sent.empty() && sent.back() == '\n') sent.pop_back();
    out.push_back("> " + sim::printable(sent));
    if (p.reply) out.push_back("< " + sim::printable(*p.reply));
  }
  return out;
}
inline std::vector<std::string> wire_lines(const sim::Transcript& t) {
  std::vector<std::string> out;
  for (const sim::Exchange& e : t.entries()) {
    out.push_back("> " + sim::printable(e.sent_bytes.empty() ? e.sent : e.sent_bytes));
    if (e.answered) out.push_back("< " + sim::printable(e.reply_bytes));
  }
  return out;
}

}  // namespace test_support
