#pragma once
// The I/O layer's seam: the transports behind one interface, the targets of the resource map,
// and the registry of who opens a target's scheme. The layer serves tcp, serial, usbtmc and gpib
// itself; "sim" targets are served by whatever registered that scheme (the simulated bench, when
// a program carries it). Not installed: a station program only opens sessions (visa.h).
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "message_scanner.h"
#include "visa.h"
#include "visa_resource.h"

namespace platform::visa {

// A map target: "sim:DEVICE[?opts]", "tcp:HOST:PORT[?opts]", "serial:DEVICE", "usbtmc:DEVICE",
// "gpib:BOARD".
struct Target {
  std::string scheme;  // "sim", "tcp", "serial", "usbtmc" or "gpib"
  std::string text;    // as written
  std::string device;  // sim device (with its options), serial or usbtmc path
  std::string host;
  int port = 0;
  int board = 0;
  std::map<std::string, std::string> options;  // tcp, serial
};
std::optional<Target> parse_target(const std::string& text, std::string* error);

// The session's I/O settings (its attributes) as a transport needs them.
struct IoSettings {
  ViUInt32 timeout_ms = 2000;
  ViUInt8 termchar = '\n';
  bool termchar_en = false;
  bool send_end = true;
  bool suppress_end = false;
  ViUInt32 baud = 9600;
  ViUInt16 data_bits = 8;
  ViUInt16 parity = VI_ASRL_PAR_NONE;
  ViUInt16 stop_bits = VI_ASRL_STOP_ONE;
  ViUInt16 flow = VI_ASRL_FLOW_NONE;
  ViUInt16 end_in = VI_ASRL_END_TERMCHAR;
  ViUInt16 end_out = VI_ASRL_END_NONE;
  bool discard_null = false;
  ViUInt16 break_len = 250;
  ViUInt16 io_prot = VI_PROT_NORMAL;
};

// Bytes received; END after the last one when `end`.
struct Chunk {
  std::string bytes;
  bool end = false;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Writes the bytes; end: END wanted after the last one. *written: bytes taken.
  virtual ViStatus write(std::string_view bytes, bool end, std::size_t* written, const IoSettings& io) = 0;
  // Waits at most timeout_ms (VI_TMO_INFINITE: without limit) for input and appends what came.
  // VI_SUCCESS when something came, VI_ERROR_TMO, or another error.
  virtual ViStatus read(std::deque<Chunk>& in, std::size_t wanted, ViUInt32 timeout_ms, const IoSettings& io) = 0;
  // Device clear: input not yet read is dropped.
  virtual ViStatus clear() = 0;
  // A new message is about to be written on a message-based session (or on any session while a
  // reply is owed): the instrument drops what is left of its reply, so what has come of it and
  // what is still coming are dropped too. While a reply is owed it is waited for, at most the
  // time-out of the read that gave up on it; dropping stops at the session's time-out however
  // fast the peer sends, and what is still coming of a message cut then goes as it comes.
  virtual void discard_reply() {}
  // A read ended at its time-out (io: its settings): the reply it waited for, or the rest of it,
  // is owed, and goes at the next write. term: the byte that ends a reply on a session that
  // carries bytes as they are (the termination character), -1 where END ends it; begun: bytes of
  // it were read.
  virtual void owe_reply(const IoSettings& /*io*/, int /*term*/, bool /*begun*/) {}
  // A reply is owed.
  virtual bool owes_reply() const { return false; }
  // The session's time-out (at the opening and when it is set), for what a transport does within
  // it besides reads and writes: a reply owed is waited for no longer than this either.
  virtual void timeout_changed(ViUInt32 /*ms*/) {}
  // Drops what has come to the host and was not read (viFlush of the receive buffer), waiting
  // for nothing; on a message-based stream the rest of a message it cut goes as it comes. At most
  // timeout_ms, however fast the peer sends.
  virtual ViStatus discard_input(ViUInt32 /*timeout_ms*/) { return VI_SUCCESS; }
  // "#A" blocks on a transport that finds message ends itself (a line-framed stream; END is real
  // elsewhere, and these do nothing): what the reader of the next block knows of its length
  // (what it asked for tells it), and the order the instrument's driver knows the lengths in.
  virtual void expect_block(const BlockHint& /*hint*/) {}
  virtual void expect_hp_order(HpOrder /*order*/) {}
  // Waits at most timeout_ms until what was written has left the host (viFlush of the write
  // buffer). A transport that queues nothing of its own is done at once.
  virtual ViStatus flush_output(ViUInt32 /*timeout_ms*/) { return VI_SUCCESS; }
  // Serial line settings changed.
  virtual ViStatus configure(const IoSettings&) { return VI_SUCCESS; }
  virtual ViStatus gpib_ren(ViUInt16) { return VI_SUCCESS; }
  virtual ViStatus gpib_ifc() { return VI_SUCCESS; }
  // Waits of this transport are on the program clock (virtual in simulated runs), not real time.
  virtual bool virtual_time() const { return false; }
};

// A transport whose device keeps a reply until it is read (a GPIB board, usbtmc): the reply a
// read gave up on is read and dropped before the next message, waiting for it no longer than
// wait_ms().
class OwingTransport : public Transport {
 public:
  void owe_reply(const IoSettings& io, int /*term*/, bool /*begun*/) override {
    owed_ = true;
    owed_ms_ = io.timeout_ms;
  }
  bool owes_reply() const override { return owed_; }
  void timeout_changed(ViUInt32 ms) override { timeout_ms_ = ms; }

 protected:
  // No longer than the read that gave up on it, nor the session's time-out.
  ViUInt32 wait_ms() const { return owed_ms_ < timeout_ms_ ? owed_ms_ : timeout_ms_; }
  bool owed_ = false;  // a read gave up on a reply
  ViUInt32 owed_ms_ = 0;        // that read's time-out
  ViUInt32 timeout_ms_ = 2000;  // the session's
};

// Opening: the transport, or nothing with a status and a detail text.
struct Opened {
  std::unique_ptr<Transport> transport;
  ViStatus status = VI_SUCCESS;
  std::string detail;
};

// Who opens the targets of a scheme. Registering replaces the scheme's opener (tests stand in
// for a built-in one that way); an empty opener removes it. A target whose scheme has no opener
// is not found (VI_ERROR_RSRC_NFOUND).
using Opener = std::function<Opened(const Resource& r, const Target& t, const IoSettings& io)>;
void register_scheme(const std::string& scheme, Opener opener);
Opener scheme_opener(const std::string& scheme);

// The built-in transports.
Opened open_tcp(const Resource& r, const Target& t, const IoSettings& io);
Opened open_serial(const Resource& r, const Target& t, const IoSettings& io);
Opened open_usbtmc(const Resource& r, const Target& t, const IoSettings& io);
Opened open_gpib(const Resource& r, const Target& t, const IoSettings& io);

// Records a detail text that viStatusDesc adds to the status's description.
void set_detail(ViStatus status, const std::string& detail);

}  // namespace platform::visa
