#pragma once
// Fault injection around any stand-in: it passes everything through until a fault is armed.
//   silent          the instrument hears commands but never answers (reads time out)
//   garbage         every answer is replaced by garbage bytes
//   fail_write      writes fail (the instrument hears nothing)
//   drop_connection the connection is gone: writes and reads fail
//   short_block     answers that are binary blocks ('#'...) are cut short, END at the cut
//   stream          after its answer to the first write in effect the instrument keeps sending
//                   (set_stream), one piece after another, until healed: a peer that never stops
//                   (its later answers go out between the pieces, when they are due)
// And answers that take their time, on the program clock (answer_after, delay_answer): an answer
// comes that long after the command that asked for it, and no answer before the one before it.
// A late answer is on its way (Instrument::output_due) until it comes: a host that waits long
// enough reads it, one that gives up first finds it there later, as on a station.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bench.h"
#include "stand_in.h"

namespace sim {

enum class Fault { none, silent, garbage, fail_write, drop_connection, short_block, stream };
const char* fault_name(Fault f);

class FaultyInstrument : public WrappedInstrument {
 public:
  explicit FaultyInstrument(std::shared_ptr<Instrument> inner);

  // Arms a fault; it takes effect from the write after the next `after_writes` writes (0: at once).
  void inject(Fault f, int after_writes = 0);
  void heal();  // back to normal, connection restored, no answer late and nothing streaming
  Fault fault() const;   // the fault in effect now
  void set_garbage(std::string bytes);       // default "\x15#?garbage?#\x7f\n"
  void set_short_block(std::size_t keep);    // bytes kept of a block; default: half
  // What the stream fault sends: `bytes` every `every_s` seconds (at least a microsecond), with
  // END after each when `end` (a train of messages) or none (one message that never ends).
  // Default: "ab\n" with END every millisecond.
  void set_stream(std::string bytes, double every_s, bool end);

  // Every answer comes `seconds` after its command (0: at once, the default).
  void answer_after(double seconds);
  // The nth answer from now on (1: the next) comes `seconds` after its command instead. An
  // answer is what the stand-in says to one write.
  void delay_answer(int nth, double seconds);

  WriteStatus write(Port port, std::string_view bytes, bool end) override;
  std::optional<Output> read(Port port) override;
  std::optional<double> output_due(Port port) override;
  bool connected() const override;
  void clear(Port port) override;

 private:
  struct Timed {
    Output out;
    double due = 0.0;
  };
  void count_write();
  bool timing() const;
  // Takes what the stand-in has said into the port's queue, due as its delay says; an answer to a
  // write when `answer`.
  void collect(Port port, bool answer);
  std::optional<Output> next(Port port);

  mutable std::mutex m_;
  Fault armed_ = Fault::none;
  Fault active_ = Fault::none;
  int countdown_ = 0;
  std::string garbage_ = std::string("\x15#?garbage?#\x7f\n");
  std::size_t keep_ = static_cast<std::size_t>(-1);
  std::string stream_bytes_ = "ab\n";
  double stream_every_ = 0.001;
  bool stream_end_ = true;
  Port stream_port_ = Port::gpib;
  bool streaming_ = false;    // the stream fault has begun (at the first write it was in effect)
  double stream_next_ = 0.0;  // when the next piece goes
  double answer_after_ = 0.0;
  std::map<long, double> late_;  // answer number -> its delay
  long answers_ = 0;             // answers given
  std::map<Port, std::deque<Timed>> timed_;
  std::map<Port, double> last_due_;
};

// The stand-in as the option fault=... asks, behind a FaultyInstrument; itself when the options
// name no fault, nothing for a fault or value it does not know or a fault's option without it:
//   fault=silent | fault=garbage
//   fault=late[&late=SECONDS][&answer=N]   the Nth answer (default 1) SECONDS late (default 10)
//   fault=stream[&every=SECONDS][&piece=lf|bytes]   from the first write on, "ab\n" messages (lf,
//                                          the default) or "ab" bytes with no end, one every
//                                          SECONDS (default 0.001)
std::shared_ptr<Instrument> with_fault_option(std::shared_ptr<Instrument> inner, const Options& options);

}  // namespace sim
