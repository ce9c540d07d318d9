// Real boards through libcomedi: the first digital I/O subdevice, 8 channels a port.
#include <algorithm>

#include "daq_boards.h"
#ifdef RF_HAVE_COMEDI
#include <comedilib.h>
#endif

namespace platform::daq {
namespace {

#ifdef RF_HAVE_COMEDI
// Forwards each ComediCalls method to its libcomedi function, casting the opaque handle back to
// comedi_t.
class LibComedi : public ComediCalls {
 public:
  LibComedi() { comedi_loglevel(0); }  // failures are reported by the layer, not printed
  void* open(const std::string& path) override { return comedi_open(path.c_str()); }
  void close(void* dev) override { comedi_close(static_cast<comedi_t*>(dev)); }
  int find_dio_subdevice(void* dev) override {
    return comedi_find_subdevice_by_type(static_cast<comedi_t*>(dev), COMEDI_SUBD_DIO, 0);
  }
  int channels(void* dev, int subdevice) override {
    return comedi_get_n_channels(static_cast<comedi_t*>(dev), static_cast<unsigned>(subdevice));
  }
  int dio_config(void* dev, int subdevice, int channel, bool output) override {
    return comedi_dio_config(static_cast<comedi_t*>(dev), static_cast<unsigned>(subdevice),
                             static_cast<unsigned>(channel), output ? COMEDI_OUTPUT : COMEDI_INPUT);
  }
  // The mask selects which channels, counted from base, are written from *bits.
  int dio_bitfield(void* dev, int subdevice, unsigned mask, unsigned* bits, int base) override {
    return comedi_dio_bitfield2(static_cast<comedi_t*>(dev), static_cast<unsigned>(subdevice), mask, bits,
                                static_cast<unsigned>(base));
  }
  // comedi_errno describes the last failed libcomedi call, so error() has to be asked right after
  // that call.
  std::string error() override {
    const char* t = comedi_strerror(comedi_errno());
    return t ? t : "unknown comedi error";
  }
};
#endif

// Owns one opened comedi device: the destructor closes it, so copies are deleted to keep it from
// being closed twice. The calls object is shared so it outlives the board.
class ComediBoard : public Board {
 public:
  ComediBoard(std::shared_ptr<ComediCalls> calls, void* dev, std::string path, int subdevice, int channels)
      : calls_(std::move(calls)), dev_(dev), path_(std::move(path)), subdevice_(subdevice), channels_(channels) {}
  ~ComediBoard() override { calls_->close(dev_); }
  ComediBoard(const ComediBoard&) = delete;
  ComediBoard& operator=(const ComediBoard&) = delete;

  std::int16_t code() const override { return DAQ_BOARD_COMEDI; }
  // Channels are grouped 8 to a port and a partial last port counts: 20 channels give (20+7)/8 = 3
  // ports.
  int ports() const override { return (channels_ + 7) / 8; }
  // The last port may be short: with 20 channels port 2 has min(8, 20-16) = 4 lines.
  int lines(int port) const override { return std::min(8, channels_ - 8 * port); }

  DaqStatus set_direction(int port, bool output, std::string* error) override {
    // Each channel of the port is configured on its own; the loop stops at the first refusal, and
    // channels already done keep the new direction.
    for (int k = 0; k < lines(port); ++k) {
      if (calls_->dio_config(dev_, subdevice_, 8 * port + k, output) < 0) {
        if (error)
          *error = path_ + ": cannot configure channel " + std::to_string(8 * port + k) + " as " +
                   (output ? "output" : "input") + ": " + calls_->error();
        return DAQ_ERR_IO;
      }
    }
    return DAQ_NO_ERROR;
  }

  DaqStatus write(int port, unsigned pattern, std::string* error) override {
    // The mask covers only the port's lines: 4 lines give (1<<4)-1 = 0xF, and pattern bits above
    // it are dropped.
    const unsigned mask = (1u << lines(port)) - 1u;
    unsigned bits = pattern & mask;
    // A base of 8*port makes bit 0 of mask and bits the port's first channel.
    if (calls_->dio_bitfield(dev_, subdevice_, mask, &bits, 8 * port) < 0) {
      if (error) *error = path_ + ": cannot write port " + std::to_string(port) + ": " + calls_->error();
      return DAQ_ERR_IO;
    }
    return DAQ_NO_ERROR;
  }

 private:
  std::shared_ptr<ComediCalls> calls_;
  void* dev_;
  std::string path_;
  int subdevice_;
  int channels_;
};

}  // namespace

// Every caller shares one libcomedi object; without the library this is null, which open_comedi
// reports as DAQ_ERR_NO_BACKEND.
std::shared_ptr<ComediCalls> libcomedi_calls() {
#ifdef RF_HAVE_COMEDI
  static auto calls = std::make_shared<LibComedi>();
  return calls;
#else
  return nullptr;
#endif
}

// Opens the device, finds its first digital I/O subdevice and counts its channels. A device with
// neither is closed before failing, and on success the board takes over the device handle.
std::unique_ptr<Board> open_comedi(const std::string& path, std::shared_ptr<ComediCalls> calls, DaqStatus* status,
                                   std::string* error) {
  auto fail = [&](DaqStatus s, const std::string& why) -> std::unique_ptr<Board> {
    if (status) *status = s;
    if (error) *error = why;
    return nullptr;
  };
  if (!calls) return fail(DAQ_ERR_NO_BACKEND, "comedi board " + path + ": built without libcomedi");
  void* dev = calls->open(path);
  if (!dev) return fail(DAQ_ERR_OPEN, "cannot open comedi board " + path + ": " + calls->error());
  const int sub = calls->find_dio_subdevice(dev);
  // The channel count is asked only when a subdevice was found.
  const int n = sub < 0 ? 0 : calls->channels(dev, sub);
  if (sub < 0 || n <= 0) {
    calls->close(dev);
    return fail(DAQ_ERR_OPEN, "comedi board " + path + " has no digital I/O lines");
  }
  if (status) *status = DAQ_NO_ERROR;
  return std::make_unique<ComediBoard>(std::move(calls), dev, path, sub, n);
}

}  // namespace platform::daq
