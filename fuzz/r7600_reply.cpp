// The R7600 link's reply reading: the device's bytes rendered "%x" each, the acknowledge byte
// checked and left out, the text appended to the caller's and cut to fit its buffer, a reply in
// two parts put together, for words whose reply length is known (the control word: none; an
// EEPROM read: one data byte; a status read: one, or the acknowledge alone) and for a read whose
// length is not. Input: a buffer size (one
// byte), a pacing byte (0: each reply whole; else cut after 1 + (pace & 7) bytes, the rest
// (pace >> 3) ms later), a text already in the buffer (a piece), then the device's replies, one
// piece per command word.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FTDIPanel.h"
#include "clock.h"
#include "ftd2xx_devices.h"
#include "ftdi_sim.h"
#include "fuzz_support.h"
#include "utility.h"

namespace {

class Device : public sim::ftdi::Device {
 public:
  std::string description() const override { return "QRX-R7600 Synthesizer"; }
  void receive(std::span<const std::uint8_t> bytes) override {
    received_ += bytes.size();
    for (; received_ >= 4; received_ -= 4) {
      if (replies_.empty()) continue;
      const std::string& r = replies_.front();
      const std::size_t cut = pace_ == 0 ? r.size() : std::min<std::size_t>(r.size(), 1 + (pace_ & 7));
      out_.insert(out_.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(cut));
      if (cut < r.size()) late_.push_back({platform::clock::now() + 0.001 * (pace_ >> 3), r.substr(cut)});
      replies_.erase(replies_.begin());
    }
  }
  std::vector<std::uint8_t> take_output() override {
    const double now = platform::clock::now();
    while (!late_.empty() && late_.front().first <= now) {
      out_.insert(out_.end(), late_.front().second.begin(), late_.front().second.end());
      late_.erase(late_.begin());
    }
    return std::exchange(out_, {});
  }
  void load(fuzz::Input& in, std::uint8_t pace) {
    replies_.clear();
    out_.clear();
    late_.clear();
    received_ = 0;
    pace_ = pace;
    while (!in.empty() && replies_.size() < 16) replies_.push_back(in.piece());
  }

 private:
  std::vector<std::string> replies_;
  std::vector<std::uint8_t> out_;
  std::vector<std::pair<double, std::string>> late_;  // the rest of a reply, and when it comes
  std::size_t received_ = 0;
  std::uint8_t pace_ = 0;
};

std::shared_ptr<Device> device;

void check(const std::vector<char>& buf) {
  const void* nul = std::memchr(buf.data(), '\0', buf.size());
  if (!nul) fuzz::fail("reply text not terminated in its buffer");
  if (std::strlen(buf.data()) > kReplyTextSize - 1) fuzz::fail("reply text longer than 255 characters");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  device = std::make_shared<Device>();
  sim::ftdi::register_device("fuzz_r7600", [] { return device; });
  platform::ftd2xx::Target t;
  t.scheme = "sim";
  t.name = "fuzz_r7600";
  platform::ftd2xx::configure({t});
  platform::ftd2xx::set_read_timeout(0.0);
  SetReplyTimeout(0.05);  // past the latest second part (31 ms), far short of the program's 2 s
  if (OpenDevice(0) != 0) fuzz::fail("cannot open the simulated R7600");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  fuzz::Input in(data, size);
  std::size_t room = in.byte() % kReplyTextSize + 1;
  const std::uint8_t pace = in.byte();
  std::string before = in.piece();
  device->load(in, pace);
  // Bytes a failed read of an earlier input left in the receive queue.
  std::uint32_t rx = 0, tx = 0, events = 0, got = 0;
  FT_GetStatus(ftHandle, &rx, &tx, &events);
  std::vector<std::uint8_t> drain(rx);
  if (rx > 0) FT_Read(ftHandle, drain.data(), rx, &got);

  std::vector<char> buf(room, '\0');
  platform::copy_text(buf.data(), buf.size(), before.substr(0, room - 1));
  WriteDevice(0x00000060u, buf.data(), buf.size());
  check(buf);
  platform::copy_text(buf.data(), buf.size(), before.substr(0, room - 1));
  ReadDevice(buf.data(), buf.size());
  check(buf);
  std::vector<char> full(kReplyTextSize, '\0');
  EEPROM_Access(1, 0x10, 0, full.data(), full.size());
  check(full);
  WriteDevice(r7600_word::kStatusRead, full.data(), full.size());
  check(full);
  return 0;
}
