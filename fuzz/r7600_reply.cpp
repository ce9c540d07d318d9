// The R7600 link's reply reading: the device's bytes rendered "%x" each, the acknowledge byte
// checked and left out, the text appended to the caller's and cut to fit its buffer. Input: a
// buffer size (one byte), a text already in the buffer (a piece), then the device's replies, one
// piece per command word.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FTDIPanel.h"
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
      out_.insert(out_.end(), replies_.front().begin(), replies_.front().end());
      replies_.erase(replies_.begin());
    }
  }
  std::vector<std::uint8_t> take_output() override { return std::exchange(out_, {}); }
  void load(fuzz::Input& in) {
    replies_.clear();
    out_.clear();
    received_ = 0;
    while (!in.empty() && replies_.size() < 16) replies_.push_back(in.piece());
  }

 private:
  std::vector<std::string> replies_;
  std::vector<std::uint8_t> out_;
  std::size_t received_ = 0;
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
  if (OpenDevice(0) != 0) fuzz::fail("cannot open the simulated R7600");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  fuzz::Input in(data, size);
  std::size_t room = in.byte() % kReplyTextSize + 1;
  std::string before = in.piece();
  device->load(in);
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
  return 0;
}
