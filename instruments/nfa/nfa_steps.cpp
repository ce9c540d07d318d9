/*
 * Helpers shared by the noise-figure operations. write and query pass the running operation's
 * label to the bus layer and turn any nonzero bus status into -1. warning prints its text when
 * debug is set, then shows a popup and returns. WaitBox keeps the library's wait message open from
 * construction until close() or destruction. The reply readers trim a reply, read the first values
 * of a comma list, and read a whole number at the start of a reply.
 */
#include "nfa_steps.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "nfa_tables.h"
#include "text.h"
#include "userint.h"
#include "utility.h"
#include "waitbox.h"

namespace nfa {

namespace text = platform::text;

int write(const NFAInstrument* nfa, const std::string& t, double wait_s) {
  if (GpibWrite(nfa->handle, func_name, t.c_str()) != 0) return -1;
  // The wait runs only after a write the bus accepted; a failed write returns before it.
  if (wait_s > 0.0) Delay(wait_s);
  return 0;
}

int query(const NFAInstrument* nfa, const char* command, char* reply, int room) {
  return GpibQuery(nfa->handle, func_name, command, reply, room) != 0 ? -1 : 0;
}

void warning(const std::string& t) {
  if (debug) std::fputs(t.c_str(), stdout);
  MessagePopup("Warning", t.c_str());
}

WaitBox::WaitBox(const char* message) : open_(true) { WaitMessageLibGpib(&panel_, message, 1); }

void WaitBox::close() {
  // open_ makes a second close do nothing, so an explicit close() followed by the destructor
  // clears the box only once.
  if (!open_) return;
  open_ = false;
  WaitMessageLibGpib(&panel_, "", 0);
}

std::string reply_text(const char* reply) {
  std::string_view r = reply ? std::string_view(reply) : std::string_view();
  while (!r.empty() && text::is_space(r.back())) r.remove_suffix(1);
  return std::string(r);
}

std::optional<std::vector<double>> parse_values(std::string_view list, int count) {
  if (count < 0) return std::nullopt;
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  while (static_cast<int>(out.size()) < count) {
    // Each item moves `at` past its comma, or to size()+1 when no comma is left. So "1,2" with
    // count 3 reads 1 and 2, reaches at 4 > 3 and gives nothing.
    if (at > list.size()) return std::nullopt;
    std::size_t comma = list.find(',', at);
    std::string_view item = list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    auto v = text::parse_number(text::trim_view(item));
    if (!v) return std::nullopt;
    out.push_back(*v);
    // Pointing one past the end marks the list as used up without a sentinel. A trailing comma
    // leaves at == size(), and that empty item still goes to parse_number.
    at = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
  }
  return out;
}

std::optional<int> leading_int(std::string_view reply) {
  std::size_t used = 0;
  auto v = text::leading_number(reply, &used);
  // The value must be integral and inside int's range before the cast, so "3e9" and "2.5" give
  // nothing rather than a wrapped or cut value.
  if (!v || *v != std::floor(*v) || *v < -2147483648.0 || *v > 2147483647.0) return std::nullopt;
  // "12.5" and "1e3" are not the whole numbers an error queue or a register gives.
  std::string_view n = text::trim_view(reply.substr(0, used));
  if (n.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace nfa
