#pragma once
// Fault injection around any stand-in: it passes everything through until a fault is armed.
//   silent          the instrument hears commands but never answers (reads time out)
//   garbage         every answer is replaced by garbage bytes
//   fail_write      writes fail (the instrument hears nothing)
//   drop_connection the connection is gone: writes and reads fail
//   short_block     answers that are binary blocks ('#'...) are cut short, END at the cut
#include <memory>
#include <string>

#include "bench.h"
#include "stand_in.h"

namespace sim {

enum class Fault { none, silent, garbage, fail_write, drop_connection, short_block };
const char* fault_name(Fault f);

class FaultyInstrument : public WrappedInstrument {
 public:
  explicit FaultyInstrument(std::shared_ptr<Instrument> inner);

  // Arms a fault; it takes effect from the write after the next `after_writes` writes (0: at once).
  void inject(Fault f, int after_writes = 0);
  void heal();  // back to normal, connection restored
  Fault fault() const;   // the fault in effect now
  void set_garbage(std::string bytes);       // default "\x15#?garbage?#\x7f\n"
  void set_short_block(std::size_t keep);    // bytes kept of a block; default: half

  WriteStatus write(Port port, std::string_view bytes, bool end) override;
  std::optional<Output> read(Port port) override;
  bool connected() const override;
  void clear(Port port) override;

 private:
  void count_write();

  Fault armed_ = Fault::none;
  Fault active_ = Fault::none;
  int countdown_ = 0;
  std::string garbage_ = std::string("\x15#?garbage?#\x7f\n");
  std::size_t keep_ = static_cast<std::size_t>(-1);
};

// The stand-in as the option fault=silent|garbage asks: behind a FaultyInstrument with that fault
// armed, itself when the options name no fault, nothing for another fault.
std::shared_ptr<Instrument> with_fault_option(std::shared_ptr<Instrument> inner, const Options& options);

}  // namespace sim
