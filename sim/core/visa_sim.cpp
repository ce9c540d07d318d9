// The VISA layer's "sim" scheme: sessions reach a stand-in of the simulated bench in process.
#include "visa_sim.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "bench.h"
#include "clock.h"
#include "gpib_board.h"
#include "server.h"
#include "stream.h"
#include "transport.h"

namespace sim::visa {
namespace {

using platform::visa::Chunk;
using platform::visa::Interface;
using platform::visa::IoSettings;
using platform::visa::Opened;
using platform::visa::Resource;
using platform::visa::Target;
using platform::visa::Transport;

sim::Port port_of(const Resource& r) {
  switch (r.intf) {
    case Interface::gpib: return sim::Port::gpib;
    case Interface::usb: return sim::Port::usb;
    case Interface::asrl: return sim::Port::serial;
    case Interface::tcpip: return sim::Port::lan;
  }
  return sim::Port::gpib;
}

// The stand-in in process. Its outputs are the messages it sends; one on its way (a late answer,
// a peer that keeps sending) comes when it is due on the program clock, and a read that gives
// up first finds it there later, as on a station. On GPIB and USB an output's END ends a reply;
// on a serial line or a socket, where only bytes come, the termination character does.
class SimTransport : public Transport {
 public:
  SimTransport(std::shared_ptr<sim::Instrument> inst, sim::Port port)
      : inst_(std::move(inst)), port_(port), end_(port == sim::Port::gpib || port == sim::Port::usb) {}

  ViStatus write(std::string_view bytes, bool end, std::size_t* written, const IoSettings&) override {
    *written = 0;
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    switch (inst_->write(port_, bytes, end)) {
      case sim::WriteStatus::ok: *written = bytes.size(); return VI_SUCCESS;
      case sim::WriteStatus::failed: return VI_ERROR_IO;
      case sim::WriteStatus::disconnected: return VI_ERROR_CONN_LOST;
    }
    return VI_ERROR_IO;
  }

  ViStatus read(std::deque<Chunk>& in, std::size_t wanted, ViUInt32 timeout_ms, const IoSettings&) override {
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    const bool limited = timeout_ms != VI_TMO_INFINITE;
    const double deadline = platform::clock::now() + (limited ? timeout_ms / 1000.0 : 0.0);
    while (true) {
      if (!rest_) rest_ = next_output(limited ? deadline : -1.0);
      if (!rest_) {
        // Nothing more to say in time: what is left of the time-out passes on the program clock.
        // An infinite time-out would never end; it gives up at once instead.
        const double left = deadline - platform::clock::now();
        if (limited && left > 0) platform::clock::spend(left);
        return VI_ERROR_TMO;
      }
      if (discarding_) {
        drop_of_reply();
        continue;
      }
      break;
    }
    // Hand over what was asked for; the rest stays with the instrument. Only GPIB and USB carry
    // END: a serial line or a socket brings bytes and nothing else.
    std::size_t n = std::min(wanted == 0 ? std::size_t{1} : wanted, rest_->bytes.size());
    if (n >= rest_->bytes.size()) {
      const bool end = rest_->end && end_;
      mid_ = !end;
      in.push_back(Chunk{std::move(rest_->bytes), end});
      rest_.reset();
    } else {
      mid_ = true;
      in.push_back(Chunk{rest_->bytes.substr(0, n), false});
      rest_->bytes.erase(0, n);
    }
    // A reply owed whole that a read takes is that read's.
    if (owed_ == Owed::whole) owed_ = Owed::none;
    return VI_SUCCESS;
  }

  void owe_reply(const IoSettings& io, int term, bool begun) override {
    owed_ms_ = io.timeout_ms;
    term_ = end_ ? -1 : term;
    // With END the outputs tell whether the reply has begun (after a message still being
    // dropped, the reply owed is the one after it).
    if (end_) begun = !discarding_ && (rest_ || mid_);
    owed_ = begun ? Owed::rest : Owed::whole;
  }
  bool owes_reply() const override { return owed_ != Owed::none; }
  void timeout_changed(ViUInt32 ms) override { timeout_ms_ = ms; }

  // A new message makes the instrument drop a reply the host did not read to its end, and the
  // session what has come of it; one owed whole is waited for, within the time-out of the read
  // that gave up on it.
  void discard_reply() override {
    if (!inst_->connected()) return;
    begin_owed_rest();
    drop_come();
    if (owed_ == Owed::whole) {
      const double wait = std::min(timeout_ms_, owed_ms_) / 1000.0, now = platform::clock::now();
      const std::optional<double> due = inst_->output_due(port_);
      if (due && *due <= now + wait + 1e-9) {
        if (*due > now) platform::clock::spend(*due - now);
        drop_come();
      } else {
        platform::clock::spend(wait);  // nothing came in its time
      }
    }
    owed_ = Owed::none;
    if (end_ && mid_) discarding_ = true;
  }

  ViStatus clear() override {
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    rest_.reset();
    owed_ = Owed::none;
    discarding_ = mid_ = false;
    inst_->clear(port_);
    return VI_SUCCESS;
  }

  // What the stand-in has said and the host did not read goes.
  ViStatus discard_input(ViUInt32) override {
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    begin_owed_rest();
    drop_come();
    if (end_ && mid_) discarding_ = true;
    return VI_SUCCESS;
  }

  ViStatus gpib_ren(ViUInt16 mode) override {
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    inst_->remote(mode);
    return VI_SUCCESS;
  }

  ViStatus gpib_ifc() override {
    inst_->interface_clear();
    return VI_SUCCESS;
  }

  bool virtual_time() const override { return true; }

 private:
  enum class Owed : unsigned char { none, whole, rest };

  // The next output, waited for on the program clock when one is on its way that comes by the
  // deadline (< 0: whenever it comes).
  std::optional<sim::Output> next_output(double deadline) {
    for (int tries = 0; tries < 3; ++tries) {
      if (std::optional<sim::Output> o = inst_->read(port_)) return o;
      const std::optional<double> due = inst_->output_due(port_);
      if (!due || (deadline >= 0 && *due > deadline + 1e-9)) return std::nullopt;
      const double now = platform::clock::now();
      if (*due > now) platform::clock::spend(*due - now);
    }
    return std::nullopt;
  }

  // A reply owed in part: its rest goes from here.
  void begin_owed_rest() {
    if (owed_ != Owed::rest) return;
    owed_ = Owed::none;
    start_drop();
  }
  void start_drop() { discarding_ = end_ || term_ >= 0; }

  // Drops what the output being looked at holds of the reply being dropped.
  void drop_of_reply() {
    if (end_ || term_ < 0) {
      if (rest_->end || !end_) discarding_ = false;
      mid_ = !rest_->end;
      rest_.reset();
      return;
    }
    const std::size_t at = rest_->bytes.find(static_cast<char>(term_));
    if (at == std::string::npos) {
      rest_.reset();
      return;
    }
    discarding_ = false;
    rest_->bytes.erase(0, at + 1);
    if (rest_->bytes.empty()) rest_.reset();
  }

  // Drops what the stand-in has said (a budget of outputs and bytes: one that never stops talking
  // is not listened to for ever); a reply owed whole begins with the first message after one
  // being dropped.
  void drop_come() {
    constexpr int kOutputs = 1 << 16;
    constexpr std::size_t kBytes = std::size_t{64} << 20;
    std::size_t bytes = 0;
    for (int k = 0; k < kOutputs && bytes < kBytes; ++k) {
      if (!rest_) rest_ = inst_->read(port_);
      if (!rest_) return;
      bytes += rest_->bytes.size();
      if (!discarding_ && owed_ == Owed::whole) {
        owed_ = Owed::none;
        start_drop();
      }
      if (discarding_) {
        drop_of_reply();
      } else {
        mid_ = !rest_->end;
        rest_.reset();
      }
    }
  }

  std::shared_ptr<sim::Instrument> inst_;
  sim::Port port_;
  bool end_;  // the port carries END
  std::optional<sim::Output> rest_;  // an output partly read or dropped
  bool mid_ = false;         // END: a message begun whose END has not come
  bool discarding_ = false;  // dropping the rest of a reply: up to END, or to term_
  Owed owed_ = Owed::none;
  ViUInt32 owed_ms_ = 2000;   // the time-out of the read that gave up on the reply owed
  ViUInt32 timeout_ms_ = 2000;  // the session's
  int term_ = -1;
};

// The stand-in behind a socket or a pseudo-terminal (a sim::Server in this process), reached
// through the platform's own stream transport and its framing, as on a station. The stand-in's
// outputs go out when the host reads and finds nothing there; when there is nothing more to come
// the time-out passes on the program clock, as in process.
class WireTransport : public Transport {
 public:
  WireTransport(std::shared_ptr<sim::Instrument> inst, sim::Port port, std::unique_ptr<sim::Server> server,
                std::unique_ptr<Transport> wire)
      : inst_(std::move(inst)), port_(port), server_(std::move(server)), wire_(std::move(wire)),
        stream_(dynamic_cast<platform::visa::StreamTransport*>(wire_.get())) {}
  ~WireTransport() override {
    wire_.reset();  // the host hangs up first
    server_->stop();
  }

  ViStatus write(std::string_view bytes, bool end, std::size_t* written, const IoSettings& io) override {
    *written = 0;
    // A stand-in that dropped the connection (the server closed it) takes nothing, as in process.
    if (!inst_->connected() || !server_->client_open()) return VI_ERROR_CONN_LOST;
    ViStatus st = wire_->write(bytes, end, written, io);
    if (st != VI_SUCCESS) return st;
    // The stand-in hears the bytes before the host goes on, as in process.
    server_->wait_taken(stream_->bytes_sent(), kRealWaitMs, end);
    if (!server_->client_open() || !inst_->connected()) return VI_ERROR_CONN_LOST;
    if (server_->take_refusal()) {
      *written = 0;
      return VI_ERROR_IO;
    }
    return VI_SUCCESS;
  }

  ViStatus read(std::deque<Chunk>& in, std::size_t wanted, ViUInt32 timeout_ms, const IoSettings& io) override {
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    const double start = platform::clock::now();
    if (server_->bytes_queued() <= stream_->bytes_received() && server_->send_next() == 0) {
      // Nothing said yet: what is on its way comes when it is due, if that is within the time-out.
      const std::optional<double> due = inst_->output_due(port_);
      if (!due || (timeout_ms != VI_TMO_INFINITE && *due > start + timeout_ms / 1000.0 + 1e-9))
        return nothing(in, timeout_ms);
      if (*due > start) platform::clock::spend(*due - start);
      if (server_->send_next() == 0) return nothing(in, left_of(timeout_ms, start));
    }
    // Bytes are on their way.
    const ViStatus st = wire_->read(in, wanted, std::min<ViUInt32>(timeout_ms, kRealWaitMs), io);
    return st == VI_ERROR_TMO ? nothing(in, left_of(timeout_ms, start)) : st;
  }

  void owe_reply(const IoSettings& io, int term, bool begun) override { stream_->owe_reply(io, term, begun); }
  bool owes_reply() const override { return stream_->owes_reply(); }
  void timeout_changed(ViUInt32 ms) override { stream_->timeout_changed(ms); }

  // What the stand-in has said comes now, as it would have on a station, and goes through the
  // stream's own framing (a message it cuts loses its rest as it comes); a reply owed whole is
  // waited for on the program clock, within the time-out of the read that gave up on it.
  void discard_reply() override {
    stream_->begin_drop();
    say_all();
    if (stream_->owes_reply()) {
      if (stream_->owes_whole()) {
        const double wait = stream_->owed_wait_ms() / 1000.0, now = platform::clock::now();
        const std::optional<double> due = inst_->output_due(port_);
        if (due && *due <= now + wait + 1e-9) {
          if (*due > now) platform::clock::spend(*due - now);
          say_all();
        } else {
          platform::clock::spend(wait);
        }
        stream_->forget_owed();  // not come in its time: not waited for again
      }
    }
    wire_->discard_reply();
  }

  ViStatus discard_input(ViUInt32) override {
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    // What the stand-in said has come, as it would have on a station; and it goes.
    stream_->begin_drop();
    return say_all() ? VI_SUCCESS : VI_ERROR_CONN_LOST;
  }

  ViStatus clear() override {
    // The stand-in forgets its output; what had gone out of it still comes, and goes.
    server_->device_clear();
    stream_->drain_to(server_->bytes_queued(), kRealWaitMs);
    return VI_SUCCESS;
  }
  ViStatus configure(const IoSettings& io) override { return wire_->configure(io); }
  void expect_block(const platform::visa::BlockHint& hint) override { wire_->expect_block(hint); }
  void expect_hp_order(platform::visa::HpOrder order) override { wire_->expect_hp_order(order); }
  ViStatus gpib_ren(ViUInt16 mode) override {
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    server_->remote(mode);
    return VI_SUCCESS;
  }
  ViStatus gpib_ifc() override {
    server_->interface_clear();
    return VI_SUCCESS;
  }
  bool virtual_time() const override { return true; }

 private:
  // A wait for bytes that are sure to come; longer means the server is stuck.
  static constexpr ViUInt32 kRealWaitMs = 10000;
  // What the stand-in has to say now goes out, and the host drops it as it comes; false when it
  // does not come.
  bool say_all() {
    for (int k = 0; k < (1 << 16) && server_->send_next() > 0; ++k) {
    }
    return stream_->drain_to(server_->bytes_queued(), kRealWaitMs, false);
  }
  static ViUInt32 left_of(ViUInt32 timeout_ms, double start) {
    if (timeout_ms == VI_TMO_INFINITE) return timeout_ms;
    const double used_ms = (platform::clock::now() - start) * 1000.0;
    return used_ms >= timeout_ms ? 0 : static_cast<ViUInt32>(timeout_ms - used_ms);
  }
  // Nothing more comes: the time-out passes on the program clock, and an "#A" block whose end
  // the bytes left open ends as a station's read time-out ends it.
  ViStatus nothing(std::deque<Chunk>& in, ViUInt32 timeout_ms) {
    if (timeout_ms != VI_TMO_INFINITE) platform::clock::spend(timeout_ms / 1000.0);
    return timeout_ms != VI_TMO_INFINITE && stream_->settle_reply(in) ? VI_SUCCESS : VI_ERROR_TMO;
  }

  std::shared_ptr<sim::Instrument> inst_;
  sim::Port port_;
  std::unique_ptr<sim::Server> server_;
  std::unique_ptr<Transport> wire_;
  platform::visa::StreamTransport* stream_;
};

// The stand-in on a GPIB board: on the stand-in libgpib.so.0 (gpib_board.h), reached through the
// platform's own gpib transport, as on a station with a board. The board's waits pass on the
// program clock.
class BoardTransport : public Transport {
 public:
  BoardTransport(std::shared_ptr<void> device, std::unique_ptr<Transport> board)
      : device_(std::move(device)), board_(std::move(board)) {}
  ~BoardTransport() override { board_.reset(); }  // off line before the device goes

  ViStatus write(std::string_view bytes, bool end, std::size_t* written, const IoSettings& io) override {
    return board_->write(bytes, end, written, io);
  }
  ViStatus read(std::deque<Chunk>& in, std::size_t wanted, ViUInt32 timeout_ms, const IoSettings& io) override {
    return board_->read(in, wanted, timeout_ms, io);
  }
  ViStatus clear() override { return board_->clear(); }
  void discard_reply() override { board_->discard_reply(); }
  ViStatus discard_input(ViUInt32 timeout_ms) override { return board_->discard_input(timeout_ms); }
  void owe_reply(const IoSettings& io, int term, bool begun) override { board_->owe_reply(io, term, begun); }
  bool owes_reply() const override { return board_->owes_reply(); }
  void timeout_changed(ViUInt32 ms) override { board_->timeout_changed(ms); }
  ViStatus gpib_ren(ViUInt16 mode) override { return board_->gpib_ren(mode); }
  ViStatus gpib_ifc() override { return board_->gpib_ifc(); }
  bool virtual_time() const override { return true; }

 private:
  std::shared_ptr<void> device_;
  std::unique_ptr<Transport> board_;
};

Opened open_board(std::shared_ptr<sim::Instrument> inst, const Resource& r, const IoSettings& io) {
  Opened o;
  std::string why;
  auto device = sim::gpib_board::attach(std::move(inst), r.board, r.primary, &why);
  if (!device) {
    o.status = VI_ERROR_RSRC_NFOUND;
    o.detail = why;
    return o;
  }
  Target board;
  board.scheme = "gpib";
  board.board = r.board;
  board.text = "gpib:" + std::to_string(r.board);
  Opened b = platform::visa::open_gpib(r, board, io);
  if (!b.transport) return b;
  o.transport = std::make_unique<BoardTransport>(std::move(device), std::move(b.transport));
  return o;
}

// LIBGPIB_VISA_SIM_WIRE=tcp (a loopback socket) or pty (a pseudo-terminal): the bench's stand-ins
// are reached through the stream transports instead of in process; gpib: GPIB resources are
// reached on the stand-in GPIB board, the others (which no board serves) stay in process.
std::string wire_mode() {
  const char* w = std::getenv("LIBGPIB_VISA_SIM_WIRE");
  return w ? w : "";
}

// LIBGPIB_VISA_SIM_PIECES=SEED[:MAX_PAUSE_US] beside tcp or pty: the stand-ins' replies come in
// pieces cut at random points, each wire opened with the next seed.
bool wire_pieces(sim::Pieces* p, std::string* why) {
  const char* v = std::getenv("LIBGPIB_VISA_SIM_PIECES");
  if (!v || !*v) return false;
  if (!sim::parse_pieces(v, p, why)) {
    *why = "LIBGPIB_VISA_SIM_PIECES is '" + std::string(v) + "': " + *why;
    return false;
  }
  static std::atomic<unsigned> opened{0};
  p->seed += opened++;
  return true;
}

// LIBGPIB_VISA_SIM_HP_LENGTH=high|low|either beside tcp or pty: the wire's target says in which
// order "#A" block lengths come, as a map's hp_length does.
bool wire_hp_length(Target* wire, std::string* why) {
  const char* v = std::getenv("LIBGPIB_VISA_SIM_HP_LENGTH");
  if (!v || !*v) return true;
  const std::string order = v;
  if (order != "high" && order != "low" && order != "either") {
    *why = "LIBGPIB_VISA_SIM_HP_LENGTH is '" + order + "'; it takes high, low or either";
    return false;
  }
  wire->options["hp_length"] = order;
  return true;
}

Opened open_wire(std::shared_ptr<sim::Instrument> inst, const std::string& mode, const Resource& r,
                 const Target& t, const IoSettings& io) {
  Opened o;
  auto server = std::make_unique<sim::Server>(inst);
  server->set_on_demand(true);
  server->set_clear_on_leave(false);
  std::string why;
  sim::Pieces pieces;
  if (wire_pieces(&pieces, &why)) {
    server->set_pieces(pieces);
  } else if (!why.empty()) {
    o.status = VI_ERROR_INV_SETUP;
    o.detail = why;
    return o;
  }
  Target wire;
  wire.options = t.options;
  if (!wire_hp_length(&wire, &why)) {
    o.status = VI_ERROR_INV_SETUP;
    o.detail = why;
    return o;
  }
  if (mode == "tcp") {
    const int port = server->listen_tcp(0, port_of(r), &why);
    if (port < 0) {
      o.status = VI_ERROR_RSRC_NFOUND;
      o.detail = why;
      return o;
    }
    wire.scheme = "tcp";
    wire.host = "127.0.0.1";
    wire.port = port;
    wire.text = "tcp:127.0.0.1:" + std::to_string(port);
  } else if (mode == "pty") {
    const std::string path = server->open_pty(port_of(r), &why);
    if (path.empty()) {
      o.status = VI_ERROR_RSRC_NFOUND;
      o.detail = why;
      return o;
    }
    wire.scheme = "serial";
    wire.device = path;
    wire.text = "serial:" + path;
  } else {
    o.status = VI_ERROR_INV_SETUP;
    o.detail = "LIBGPIB_VISA_SIM_WIRE is '" + mode + "'; it takes tcp, pty or gpib";
    return o;
  }
  server->start();
  Opened w = wire.scheme == "tcp" ? platform::visa::open_tcp(r, wire, io) : platform::visa::open_serial(r, wire, io);
  if (!w.transport) return w;
  if (!server->wait_client(10000)) {
    o.status = VI_ERROR_RSRC_NFOUND;
    o.detail = "the served stand-in took no connection";
    return o;
  }
  if (!dynamic_cast<platform::visa::StreamTransport*>(w.transport.get())) {
    o.status = VI_ERROR_SYSTEM_ERROR;
    o.detail = "the " + wire.scheme + " transport is not a stream";
    return o;
  }
  o.transport =
      std::make_unique<WireTransport>(std::move(inst), port_of(r), std::move(server), std::move(w.transport));
  return o;
}

Opened open_bench(const Resource& r, const Target& t, const IoSettings& io) {
  Opened o;
  std::string why;
  auto inst = sim::bench().instrument(t.device, &why);
  if (!inst) {
    o.status = VI_ERROR_RSRC_NFOUND;
    o.detail = why;
    return o;
  }
  if (!inst->connected()) {
    o.status = VI_ERROR_RSRC_NFOUND;
    o.detail = "the simulated instrument does not answer (connection dropped)";
    return o;
  }
  if (const std::string mode = wire_mode(); mode == "gpib") {
    if (r.intf == Interface::gpib) return open_board(std::move(inst), r, io);
  } else if (!mode.empty()) {
    return open_wire(std::move(inst), mode, r, t, io);
  }
  o.transport = std::make_unique<SimTransport>(std::move(inst), port_of(r));
  return o;
}

}  // namespace

void register_transport() { platform::visa::register_scheme("sim", open_bench); }

}  // namespace sim::visa
