#include "stand_in.h"

#include <atomic>
#include <cstdio>

namespace sim {

const char* port_name(Port p) {
  switch (p) {
    case Port::gpib: return "gpib";
    case Port::usb: return "usb";
    case Port::serial: return "serial";
    case Port::lan: return "lan";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c >= 0x7f) {
      // Eight bytes hold the five characters of "\xNN" and the terminating null; byte 0x80, for
      // example, becomes "\x80".
      char tmp[8];
      std::snprintf(tmp, sizeof tmp, "\\x%02X", c);
      out += tmp;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// --- Transcript

namespace {

// Shared by every transcript and atomic, so set_transcript_budget may run while other threads log.
std::atomic<std::size_t> budget{std::size_t{16} << 20};

// Counts string lengths, not capacities, plus the struct itself, so even an empty Exchange costs
// sizeof(Exchange).
std::size_t size_of(const Exchange& e) {
  return sizeof e + e.sent.size() + e.reply.size() + e.sent_bytes.size() + e.reply_bytes.size();
}

}  // namespace

void set_transcript_budget(std::size_t bytes) { budget = bytes; }
std::size_t transcript_budget() { return budget; }

void Transcript::trim() {
  // Read once, so a concurrent change cannot move the bound mid-loop; callers already hold m_.
  const std::size_t b = budget;
  // An entry larger than the whole budget is dropped as well, which can leave the transcript
  // empty.
  while (bytes_ > b && !entries_.empty()) {
    bytes_ -= size_of(entries_.front());
    entries_.pop_front();
  }
}

void Transcript::sent(std::string text, std::string bytes) {
  if (budget == 0) return;
  std::lock_guard lock(m_);
  entries_.push_back(Exchange{std::move(text), {}, false, std::move(bytes)});
  bytes_ += size_of(entries_.back());
  trim();
}

void Transcript::replied(std::string text, std::string bytes) {
  if (budget == 0) return;
  std::lock_guard lock(m_);
  // A reply with no unanswered line to attach to gets a fresh empty entry, so a second reply
  // becomes its own line.
  if (entries_.empty() || entries_.back().answered) {
    entries_.push_back(Exchange{});
    bytes_ += sizeof(Exchange);
  }
  Exchange& e = entries_.back();
  // Adds the new text and bytes and subtracts only the replaced reply text, because reply_bytes is
  // appended to; e.g. replacing "" with "5" and bytes "5\n" adds 1 + 2 - 0 = 3.
  bytes_ += text.size() + bytes.size() - e.reply.size();
  e.reply = std::move(text);
  e.reply_bytes += bytes;  // after any output the command pushed before it
  e.answered = true;
  trim();
}

void Transcript::replied_more(std::string_view bytes) {
  if (budget == 0) return;
  std::lock_guard lock(m_);
  // Unlike replied(), this attaches to the last entry even if it is answered, and makes an empty
  // entry only when there is none.
  if (entries_.empty()) {
    entries_.push_back(Exchange{});
    bytes_ += sizeof(Exchange);
  }
  entries_.back().reply_bytes.append(bytes.data(), bytes.size());
  bytes_ += bytes.size();
  trim();
}

void Transcript::add(std::string sent, std::optional<std::string> reply) {
  Exchange e{std::move(sent), {}, false};
  if (reply) {
    e.reply = std::move(*reply);
    e.answered = true;
  }
  add(std::move(e));
}

void Transcript::add(Exchange e) {
  if (budget == 0) return;
  std::lock_guard lock(m_);
  bytes_ += size_of(e);
  entries_.push_back(std::move(e));
  trim();
}

std::vector<Exchange> Transcript::entries() const {
  std::lock_guard lock(m_);
  // Copied under the lock, so the caller gets a snapshot.
  return {entries_.begin(), entries_.end()};
}

std::vector<std::string> Transcript::commands() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.sent);
  return out;
}

std::vector<std::string> Transcript::raw_commands() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.sent_bytes);
  return out;
}

std::vector<std::string> Transcript::raw_replies() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.reply_bytes);
  return out;
}

std::string Transcript::text() const {
  std::lock_guard lock(m_);
  std::string out;
  for (const auto& e : entries_) {
    out += "> " + printable(e.sent) + "\n";
    if (e.answered) out += "< " + printable(e.reply) + "\n";
  }
  return out;
}

std::string Transcript::raw_text() const {
  std::lock_guard lock(m_);
  std::string out;
  for (const auto& e : entries_) {
    // Falls back to the cleaned text when no bytes were recorded, so bus events print as in
    // text().
    out += "> " + printable(e.sent_bytes.empty() ? e.sent : e.sent_bytes) + "\n";
    // An entry with outputs pushed but no answer still gets its "<" line.
    if (e.answered || !e.reply_bytes.empty()) out += "< " + printable(e.reply_bytes) + "\n";
  }
  return out;
}

std::size_t Transcript::size() const {
  std::lock_guard lock(m_);
  return entries_.size();
}

void Transcript::clear() {
  std::lock_guard lock(m_);
  entries_.clear();
  bytes_ = 0;
}

// --- LineInstrument

LineInstrument::LineInstrument(std::string name) : name_(std::move(name)) {}

void LineInstrument::set_terminators(Port port, Terminators t) {
  std::lock_guard lock(m_);
  terms_[port] = std::move(t);
}

void LineInstrument::set_terminators(Terminators t) {
  for (Port p : {Port::gpib, Port::usb, Port::serial, Port::lan}) set_terminators(p, t);
}

LineInstrument::Terminators LineInstrument::terminators(Port port) const {
  std::lock_guard lock(m_);
  auto it = terms_.find(port);
  // A port never set gets the defaults: "\n" for both query and reply.
  return it == terms_.end() ? Terminators{} : it->second;
}

WriteStatus LineInstrument::write(Port port, std::string_view bytes, bool end) {
  std::lock_guard lock(m_);
  const Terminators t = terminators(port);
  // Each port keeps its unfinished line across writes, so "IN" followed by "C\r\n" makes one line.
  std::string& in = partial_[port];
  in.append(bytes.data(), bytes.size());
  // raw: the line's bytes as written, its terminator included.
  auto handle = [&](std::string raw, std::size_t length) {
    // length excludes the terminator; a trailing '\r' is then dropped too, so "N?\r\n" with query
    // "\n" gives "N?".
    std::string line = raw.substr(0, length);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Set before command() runs, so port() and push_output() refer to this line's port.
    port_ = port;
    // Logged before command() runs, so outputs it pushes join this entry's reply bytes ahead of
    // its reply.
    transcript_.sent(line, std::move(raw));
    std::optional<std::string> reply = command(line);
    if (reply) {
      std::string out = *reply + t.reply;
      transcript_.replied(*reply, out);
      out_[port].push_back(Output{std::move(out), true});
    }
  };
  // With an empty query terminator, lines end only at END.
  if (!t.query.empty()) {
    std::size_t pos;
    // Takes every complete line in order; a tail without terminator stays in partial_.
    while ((pos = in.find(t.query)) != std::string::npos) {
      std::string raw = in.substr(0, pos + t.query.size());
      in.erase(0, pos + t.query.size());
      handle(std::move(raw), pos);
    }
  }
  // END makes any pending bytes a line of their own with no terminator; END with nothing pending
  // does nothing.
  if (end && !in.empty()) {
    std::string raw = std::move(in);
    in.clear();
    const std::size_t length = raw.size();
    handle(std::move(raw), length);
  }
  return WriteStatus::ok;
}

std::optional<Output> LineInstrument::read(Port port) {
  std::lock_guard lock(m_);
  auto& q = out_[port];
  // Nothing queued: the host's read times out.
  if (q.empty()) return std::nullopt;
  Output o = std::move(q.front());
  q.pop_front();
  return o;
}

void LineInstrument::clear(Port port) {
  std::lock_guard lock(m_);
  // Only this port's unfinished line and pending outputs are dropped; other ports keep theirs.
  partial_[port].clear();
  out_[port].clear();
  transcript_.add("<device clear>", std::nullopt);
  port_ = port;
  on_clear();
}

void LineInstrument::interface_clear() {
  std::lock_guard lock(m_);
  transcript_.add("<interface clear>", std::nullopt);
  on_interface_clear();
}

void LineInstrument::remote(int mode) {
  std::lock_guard lock(m_);
  transcript_.add("<remote " + std::to_string(mode) + ">", std::nullopt);
  on_remote(mode);
}

void LineInstrument::too_much_data(Port port) {
  std::lock_guard lock(m_);
  transcript_.add("<too much data>", std::nullopt);
  port_ = port;
  on_too_much_data();
}

// Goes to the port last set by write(), clear() or too_much_data().
void LineInstrument::push_output(std::string bytes, bool end) {
  std::lock_guard lock(m_);
  transcript_.replied_more(bytes);
  out_[port_].push_back(Output{std::move(bytes), end});
}

}  // namespace sim
