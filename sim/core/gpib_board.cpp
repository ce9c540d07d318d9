#include "gpib_board.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

#include "clock.h"

namespace sim::gpib_board {
namespace {

struct BoardCalls {
  sim_gpib_attach_fn attach = nullptr;
  sim_gpib_detach_fn detach = nullptr;
  std::string error;
};

void spend_program_time(double seconds) { platform::clock::spend(seconds); }

const BoardCalls& board_calls() {
  static BoardCalls calls;
  static std::once_flag once;
  std::call_once(once, [] {
    // The library the platform's gpib transport loads; kept loaded for the life of the process.
    void* h = ::dlopen("libgpib.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      calls.error = std::string("no libgpib.so.0 to put the instrument on: ") + ::dlerror();
      return;
    }
    calls.attach = reinterpret_cast<sim_gpib_attach_fn>(::dlsym(h, "sim_gpib_attach"));
    calls.detach = reinterpret_cast<sim_gpib_detach_fn>(::dlsym(h, "sim_gpib_detach"));
    auto use_clock = reinterpret_cast<sim_gpib_clock_fn>(::dlsym(h, "sim_gpib_use_clock"));
    if (!calls.attach || !calls.detach || !use_clock) {
      calls.attach = nullptr;
      calls.error = "the libgpib.so.0 of this process is linux-gpib's, not the stand-in board";
      return;
    }
    use_clock(spend_program_time);
  });
  return calls;
}

// An instrument as a device of the board: its GPIB port, the output it is sending, and the
// IEEE 488.2 rule that a new message drops what is left of the last reply (an answer still on its
// way comes when it is due, as a late answer does).
class Device {
 public:
  explicit Device(std::shared_ptr<Instrument> inst) : inst_(std::move(inst)) {}
  ~Device() {
    if (key_ > 0) board_calls().detach(key_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool put(int board, int pad, std::string* why) {
    const sim_gpib_device d{this, &present, &listen, &peek, &took, &clear, &interface_clear, &remote, &due};
    key_ = board_calls().attach(board, pad, &d);
    if (key_ <= 0 && why) *why = "the stand-in board has no address " + std::to_string(pad) + " on board " + std::to_string(board);
    return key_ > 0;
  }

 private:
  static Device& of(void* ctx) { return *static_cast<Device*>(ctx); }

  static int present(void* ctx) { return of(ctx).inst_->connected() ? 1 : 0; }

  static int listen(void* ctx, const char* bytes, std::size_t n, int end) {
    Device& d = of(ctx);
    if (d.heard_whole_) d.drop_reply();
    switch (d.inst_->write(Port::gpib, std::string_view(bytes, n), end != 0)) {
      case WriteStatus::ok: d.heard_whole_ = end != 0; return 0;
      case WriteStatus::failed: return 1;
      case WriteStatus::disconnected: return 2;
    }
    return 1;
  }

  static void peek(void* ctx, const char** bytes, std::size_t* n, int* end) {
    Device& d = of(ctx);
    while (d.at_ == d.out_.bytes.size()) {
      // An output of no bytes cannot go on the bus (EOI comes with a byte): it is passed over.
      std::optional<Output> o = d.inst_->read(Port::gpib);
      if (!o) {
        *bytes = nullptr;
        *n = 0;
        *end = 0;
        return;
      }
      d.out_ = std::move(*o);
      d.at_ = 0;
    }
    *bytes = d.out_.bytes.data() + d.at_;
    *n = d.out_.bytes.size() - d.at_;
    *end = d.out_.end ? 1 : 0;
  }

  static void took(void* ctx, std::size_t n) {
    Device& d = of(ctx);
    d.at_ = std::min(d.out_.bytes.size(), d.at_ + n);
  }

  static void clear(void* ctx) {
    Device& d = of(ctx);
    d.out_ = Output{};
    d.at_ = 0;
    d.heard_whole_ = true;
    d.inst_->clear(Port::gpib);
  }

  static void interface_clear(void* ctx) { of(ctx).inst_->interface_clear(); }

  // The VISA modes the stand-ins know: 1 asserts remote enable, 0 deasserts it.
  static void remote(void* ctx, int ren) { of(ctx).inst_->remote(ren ? 1 : 0); }

  static double due(void* ctx) {
    const std::optional<double> at = of(ctx).inst_->output_due(Port::gpib);
    return at ? std::max(0.0, *at - platform::clock::now()) : -1.0;
  }

  void drop_reply() {
    out_ = Output{};
    at_ = 0;
    while (inst_->read(Port::gpib)) {
    }
  }

  std::shared_ptr<Instrument> inst_;
  Output out_{"", false};  // the output being sent, bytes before at_ taken
  std::size_t at_ = 0;
  bool heard_whole_ = true;  // the last message heard ended with END
  long key_ = 0;
};

}  // namespace

std::shared_ptr<void> attach(std::shared_ptr<Instrument> instrument, int board, int pad, std::string* why) {
  const BoardCalls& calls = board_calls();
  if (!calls.attach) {
    if (why) *why = calls.error;
    return nullptr;
  }
  auto d = std::make_shared<Device>(std::move(instrument));
  if (!d->put(board, pad, why)) return nullptr;
  return d;
}

}  // namespace sim::gpib_board
