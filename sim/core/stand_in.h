#pragma once
// A simulated instrument ("stand-in") as the host's I/O layer sees it: bytes written on a port,
// outputs read back, each output ending with END (EOI) on its last byte. Every stand-in keeps a
// transcript of what it was sent and what it answered, so tests state a driver's behaviour as
// (command sent, reply) pairs.
//
// Most stand-ins derive from LineInstrument and only implement command(): one command line in,
// a reply text (or none) out; the port's terminators are handled here. Time a stand-in spends
// (a sweep, a settling time) goes through platform::clock::spend, which costs nothing in
// simulated runs.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message_scanner.h"

namespace sim {

// The bus the host reaches the stand-in on (one stand-in may serve several: serial and LAN).
enum class Port { gpib, usb, serial, lan };
const char* port_name(Port p);

struct Output {
  std::string bytes;
  bool end = true;  // END after the last byte
};

enum class WriteStatus { ok, failed, disconnected };

// One line of a transcript: what the host sent and what the stand-in answered, each twice: as
// a cleaned text (terminator removed; the reply empty when there was none) and as the exact
// bytes (sent_bytes: the line's bytes as the host wrote them, terminator included, possibly from
// several writes; reply_bytes: the reply as it went out, terminator included). Bus events are
// logged with a bracketed text as "sent" and no bytes: "<device clear>", "<interface clear>",
// "<remote 1>".
//
// Equality compares the cleaned texts only (what a command means); tests of the bytes on the
// wire compare sent_bytes and reply_bytes (Transcript::raw_commands(), raw_replies()).
struct Exchange {
  std::string sent;
  std::string reply;
  bool answered = false;
  std::string sent_bytes = {};
  std::string reply_bytes = {};
  bool operator==(const Exchange& o) const { return sent == o.sent && reply == o.reply && answered == o.answered; }
};

// Each transcript keeps its latest exchanges within a budget of bytes (texts and exact bytes
// counted), the oldest dropped first, so that a long run does not grow; a budget of 0 keeps
// nothing. The default, 16 MiB, serves the tests; programs that never read transcripts (the
// simulated station, sim_server) turn them off.
void set_transcript_budget(std::size_t bytes);
std::size_t transcript_budget();

class Transcript {
 public:
  void sent(std::string text, std::string bytes = {});     // a new line
  void replied(std::string text, std::string bytes = {});  // the answer to the last line
  // An extra output for the last line, in the order the outputs go out.
  void replied_more(std::string_view bytes);
  void add(std::string sent, std::optional<std::string> reply);  // a line without bytes
  void add(Exchange e);
  std::vector<Exchange> entries() const;
  std::vector<std::string> commands() const;      // the sent texts only
  std::vector<std::string> raw_commands() const;  // the sent bytes of each entry ("" for a bus event)
  std::vector<std::string> raw_replies() const;   // the reply bytes of each entry ("" for none)
  // "> SENT\n" and "< REPLY\n" lines, non-printing bytes as \xNN.
  std::string text() const;
  // The same of the exact bytes: "> FREQ 1\\n\n"; bus events as in text().
  std::string raw_text() const;
  std::size_t size() const;
  void clear();

 private:
  void trim();  // drops the oldest entries past the budget
  mutable std::mutex m_;
  std::deque<Exchange> entries_;
  std::size_t bytes_ = 0;  // what the entries hold
};

class Instrument {
 public:
  virtual ~Instrument() = default;
  // The host wrote bytes on a port; end: END came with the last byte.
  virtual WriteStatus write(Port port, std::string_view bytes, bool end) = 0;
  // The next output waiting on the port, or nothing (the host's read then times out).
  virtual std::optional<Output> read(Port port) = 0;
  // When the next output comes, on the program clock, when one is on its way that read() does
  // not give yet (a stand-in that answers late, or keeps sending); nothing when none is. A host
  // that waits until then reads it; one that gives up first finds it there later.
  virtual std::optional<double> output_due(Port /*port*/) { return std::nullopt; }
  // False once the connection is dropped (reads and writes then fail).
  virtual bool connected() const { return true; }
  // Device clear (viClear): forget partial input and pending output of the port.
  virtual void clear(Port port) = 0;
  virtual void interface_clear() {}
  virtual void remote(int /*mode*/) {}
  virtual Transcript& transcript() = 0;
  virtual std::string name() const = 0;
  // The longest definite block (data bytes) the stand-in takes in a message on the port. A
  // server refuses a message with a longer one: the stand-in hears none of it, only
  // too_much_data() (a SCPI stand-in queues -223 "Too much data").
  virtual std::uint64_t max_block(Port /*port*/) const { return kMaxBlock; }
  virtual void too_much_data(Port /*port*/) {}
  static constexpr std::uint64_t kMaxBlock = std::uint64_t{16} << 20;
  // How the stand-in reads the two length bytes of the "#A" blocks it takes and sends (a server
  // frames its messages so): low byte first, high byte first, or not said (either).
  virtual platform::visa::HpOrder hp_lengths() const { return platform::visa::HpOrder::either; }
};

// A stand-in around another: everything goes through to the inner one but what a subclass
// changes (fault injection, recording, scripted replies).
class WrappedInstrument : public Instrument {
 public:
  explicit WrappedInstrument(std::shared_ptr<Instrument> inner) : inner_(std::move(inner)) {}

  WriteStatus write(Port port, std::string_view bytes, bool end) override { return inner_->write(port, bytes, end); }
  std::optional<Output> read(Port port) override { return inner_->read(port); }
  std::optional<double> output_due(Port port) override { return inner_->output_due(port); }
  bool connected() const override { return inner_->connected(); }
  void clear(Port port) override { inner_->clear(port); }
  void interface_clear() override { inner_->interface_clear(); }
  void remote(int mode) override { inner_->remote(mode); }
  Transcript& transcript() override { return inner_->transcript(); }
  std::string name() const override { return inner_->name(); }
  std::uint64_t max_block(Port port) const override { return inner_->max_block(port); }
  void too_much_data(Port port) override { inner_->too_much_data(port); }
  platform::visa::HpOrder hp_lengths() const override { return inner_->hp_lengths(); }

  Instrument& inner() { return *inner_; }

 protected:
  std::shared_ptr<Instrument> inner_;
};

// A stand-in that speaks in lines: a command ends at the port's query terminator or at END;
// replies go out with the port's reply terminator and END.
class LineInstrument : public Instrument {
 public:
  struct Terminators {
    std::string query = "\n";  // a trailing '\r' before it is dropped too
    std::string reply = "\n";
  };

  explicit LineInstrument(std::string name);

  void set_terminators(Port port, Terminators t);
  void set_terminators(Terminators t);  // every port
  Terminators terminators(Port port) const;

  WriteStatus write(Port port, std::string_view bytes, bool end) override;
  std::optional<Output> read(Port port) override;
  void clear(Port port) override;
  void interface_clear() override;
  void remote(int mode) override;
  Transcript& transcript() override { return transcript_; }
  std::string name() const override { return name_; }
  std::uint64_t max_block(Port) const override { return max_block_; }
  // Logged as "<too much data>"; what the stand-in makes of it is on_too_much_data().
  void too_much_data(Port port) override;

 protected:
  // One command, terminator removed. Returns the reply text without terminator, or nothing.
  virtual std::optional<std::string> command(const std::string& line) = 0;
  // Device clear, interface clear and remote enable as the stand-in sees them (default: nothing).
  virtual void on_clear() {}
  virtual void on_interface_clear() {}
  virtual void on_remote(int /*mode*/) {}
  // A message refused for a block past max_block() (a SCPI stand-in queues -223).
  virtual void on_too_much_data() {}
  void set_max_block(std::uint64_t bytes) { max_block_ = bytes; }
  // The port of the command being handled.
  Port port() const { return port_; }
  // Queues an extra output on the current port as it stands (no terminator added).
  void push_output(std::string bytes, bool end = true);

 private:
  std::string name_;
  std::map<Port, Terminators> terms_;
  std::map<Port, std::string> partial_;
  std::map<Port, std::deque<Output>> out_;
  Port port_ = Port::gpib;
  Transcript transcript_;
  std::uint64_t max_block_ = kMaxBlock;
  mutable std::recursive_mutex m_;
};

// Printable form of bytes: printing characters as they are, others as \n, \r, \t or \xNN.
std::string printable(std::string_view bytes);

}  // namespace sim
