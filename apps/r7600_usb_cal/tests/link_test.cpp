// The USB device link: finding the synthesizer, opening it, writing words and checking replies.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

#include "r7600_fixture.h"
#include "r7600_tcp_server.h"

using namespace r7600_test;
using V = std::vector<std::string>;

namespace {

// A word whose reply length the program does not know (it sends none such).
constexpr CommandWord kUnlisted = 0x000000F0;

// A foreign-looking device whose description is given.
class Named : public sim::ftdi::Device {
 public:
  explicit Named(std::string d) : d_(std::move(d)) {}
  std::string description() const override { return d_; }
  void receive(std::span<const std::uint8_t>) override {}
  std::vector<std::uint8_t> take_output() override { return {}; }

 private:
  std::string d_;
};

}  // namespace

TEST_F(R7600Link, GetDevicesFindsOnlyASingleSynthesizerByItsDescription) {
  struct Case {
    const char* what;
    std::vector<std::string> descriptions;  // empty: no device
    int result;
    V popups;
  };
  const Case cases[] = {
      {"the synthesizer", {"QRX-R7600 Synthesizer"}, 0, {"Zorvane Zuroviror Corporation: Found R7600..."}},
      {"lower case, more after it", {"qrx-r7600 synthesizer rev B"}, 0, {"Zorvane Zuroviror Corporation: Found R7600..."}},
      {"characters before it", {"My QRX-R7600 Synthesizer"}, -1, {"Error: My QRX-R7600 Synthesizer"}},
      {"cut short", {"QRX-R7600 Synth"}, -1, {"Error: QRX-R7600 Synth"}},
      {"a foreign device", {"FT232R USB UART"}, -1, {"Error: FT232R USB UART"}},
      {"no device", {}, -1, {"Error: GetDevices: No FTDI device found on the USB"}},
      {"two devices", {"QRX-R7600 Synthesizer", "QRX-R7600 Synthesizer"}, -1,
       {"Error: Please connect only one R7600 to the USB during calibration"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ui::clear_popup_log();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.descriptions.size(); ++i) {
      std::string n = "named" + std::to_string(i);
      auto d = std::make_shared<Named>(c.descriptions[i]);
      sim::ftdi::register_device(n, [d] { return d; });
      names.push_back(n);
    }
    bus(names);
    EXPECT_EQ(GetDevices(), c.result);
    if (c.descriptions.size() == 1) {
      EXPECT_EQ(device_number, c.result);
    }
    EXPECT_EQ(popup_texts(), c.popups);
    EXPECT_EQ(DeviceOpen(), 0);
    for (const auto& n : names) sim::ftdi::unregister_device(n);
  }
}

TEST_F(R7600Link, CheckUsbOpensTheSynthesizerAndOpensNothingOnFailure) {
  EXPECT_EQ(CheckUSB(), 0);
  EXPECT_EQ(device_num, 0);
  EXPECT_EQ(DeviceOpen(), 1);
  EXPECT_EQ(CloseDevice(), 0);
  EXPECT_EQ(DeviceOpen(), 0);
  EXPECT_EQ(CloseDevice(), -1);  // nothing open

  const char* benches[] = {"r7600.devices = 2", "r7600.devices = 0", "r7600.devices = 0\nr7600.foreign = yes"};
  for (const char* b : benches) {
    SCOPED_TRACE(b);
    sim::r7600::apply_bench(*sim::r7600::parse_bench_options(b));
    EXPECT_EQ(CheckUSB(), -1);
    EXPECT_EQ(device_num, -1);
    EXPECT_EQ(DeviceOpen(), 0);
  }
  EXPECT_EQ(sim::r7600::foreign_device()->received, 0u);
}

TEST_F(R7600Link, InitTwiceReopensWithoutListing) {
  debug = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(CheckUSB(), 0);
  FT_HANDLE first = ftHandle;
  ASSERT_EQ(CheckUSB(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(ftHandle, first);  // closed and opened again
  EXPECT_EQ(DeviceOpen(), 1);
  // One listing of descriptions, by the first press.
  std::size_t n = 0;
  for (std::size_t p = out.find("GetDevices: device 0 = "); p != std::string::npos; p = out.find("GetDevices: device 0 = ", p + 1)) ++n;
  EXPECT_EQ(n, 1u);
  EXPECT_NE(out.find("GetDevices: Already have handle to R7600\n"), std::string::npos);
  EXPECT_NE(out.find("CloseDevice: Closing handle"), std::string::npos);
  // Popups: Found once; with debug on no write happened, so no SUCCESS popup either.
  EXPECT_EQ(popup_texts(), (V{"Zorvane Zuroviror Corporation: Found R7600..."}));
}

TEST_F(R7600Link, OpenFailureShowsItsPopupAndLeavesNoHandle) {
  bus({});
  EXPECT_EQ(OpenDevice(0), -1);
  EXPECT_EQ(ftHandle, nullptr);
  EXPECT_EQ(popup_texts(), (V{"ERROR: OpenDevice: Could not get handle to R7600"}));
}

TEST_F(R7600Link, RepliesBecomeHexTextWithoutTheAcknowledge) {
  open_recorder();
  struct Case {
    const char* what;
    CommandWord word;
    Bytes reply;
    std::string text;
    V popups;
  };
  const Case cases[] = {
      {"two data bytes", kUnlisted, {0x01, 0x2A, 0x55}, "12a", {}},
      {"acknowledge alone", r7600_word::kGoToRemote, {0x55}, "", {}},
      {"0xA0 renders a0", kUnlisted, {0xA0, 0x00, 0x55}, "a00", {}},
      {"an ADC reading", r7600_word::kAdcRead, {0x0C, 0x00, 0x01, 0x55}, "c01", {}},
      {"wrong last byte", r7600_word::kGoToRemote, {0x05}, "", {"ERROR: ACK NOT RECEIVED", "READ DATA: 5"}},
      {"data then a wrong last byte", r7600_word::kStatusRead, {0x12, 0xAA}, "12",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: aa"}},
      // A status read may be answered by the acknowledge alone; a byte read may not.
      {"a status read answered by the acknowledge alone", r7600_word::kStatusRead, {0x55}, "", {}},
      {"a status byte 0x55 and the acknowledge", r7600_word::kStatusRead, {0x55, 0x55}, "55", {}},
      {"an EEPROM read answered by 0x55 alone", 0x000A09C0, {0x55}, "", {"ERROR: ACK NOT RECEIVED", "READ DATA: 55"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ui::clear_popup_log();
    recorder->replies.push_back(c.reply);
    char text[kReplyTextSize];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(WriteDevice(c.word, text), 0);  // written, whatever the reply
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(popup_texts(), c.popups);
  }
}

TEST_F(R7600Link, EveryWordTheProgramSendsHasItsReplyLength) {
  // As the unit answers them: the reads' data, nothing for a setting or a write.
  const std::pair<CommandWord, int> cases[] = {
      {0x0002BC70, 0},  // 700 MHz
      {0x00600D70, 0},  // attenuator code 13
      {0x00123410, 0},  // raw level
      {r7600_word::kEnableCal, 0},
      {r7600_word::kRfOn, 0},
      {0x00004151, 0},  // an LCD character
      {0x0D0A0940, 0},  // EEPROM write
      {0x000A09C0, 1},  // EEPROM read
      {0x80003220, 0},  // ADC setting
      {r7600_word::kStatusRead, 1},
      {r7600_word::kAdcRead, 3},
      {0x00003030, 0},  // PLL band
      {0x00002800, 0},  // PLL register
      {kUnlisted, r7600_word::kReplyLengthUnknown},
  };
  auto served = std::make_shared<sim::r7600::R7600>();
  for (const auto& [word, data] : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << word);
    EXPECT_EQ(r7600_word::ReplyDataBytes(word), data);
    if (data < 0) continue;
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                               static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    served->receive(b);
    const Bytes reply = served->take_output();
    EXPECT_EQ(reply.size(), static_cast<std::size_t>(data) + 1);  // the stand-in answers the same
    EXPECT_EQ(reply.back(), 0x55);
  }
}

TEST_F(R7600Link, ReadDeviceAppendsToTheCallersTextAndSaysWhetherTheAckCame) {
  open_recorder();
  std::uint8_t w[4] = {0x90, 0, 0, 0};
  recorder->replies = {{0x07, 0x55}, {0x08}};
  FT_Write(ftHandle, w, 4, nullptr);
  char text[kReplyTextSize] = "ab";
  EXPECT_EQ(ReadDevice(text), 0);
  EXPECT_STREQ(text, "ab7");
  FT_Write(ftHandle, w, 4, nullptr);
  EXPECT_EQ(ReadDevice(text), -1);
  EXPECT_STREQ(text, "ab7");
}

TEST_F(R7600Link, AMissingAcknowledgeTimesOutOnTheClockWithOnePopup) {
  sim::r7600::apply_bench(*sim::r7600::parse_bench_options("r7600.ack = missing"));
  ASSERT_EQ(OpenDevice(0), 0);
  auto real0 = std::chrono::steady_clock::now();
  double t0 = platform::clock::now();
  char text[kReplyTextSize] = {0};
  EXPECT_EQ(WriteDevice(0x00000460, text), 0);
  double waited = platform::clock::now() - t0;
  EXPECT_GE(waited, kAckTimeoutSeconds);
  EXPECT_LT(waited, kAckTimeoutSeconds + 1.0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - real0).count(), 1.5);
  EXPECT_EQ(popup_texts(), (V{"TIME OUT: ACK NOT RECEIVED"}));  // nothing came: nothing more to show
  EXPECT_TRUE(unit()->remote());  // the word itself arrived
  EXPECT_EQ(platform::clock::waits().size(), 0u);  // polling is not a program wait
}

TEST_F(R7600Link, AHeldLinkSendsNothingAfterItsFirstFailedWord) {
  using sim::r7600::Fault;
  struct Case {
    const char* what;
    Fault fault;
    V popups;  // of the failed word; no later word shows any
  };
  const Case cases[] = {
      {"deaf", Fault::deaf, {"TIME OUT: ACK NOT RECEIVED"}},
      {"garbage", Fault::garbage, {"ERROR: ACK NOT RECEIVED", "READ DATA: ad"}},
      {"unplugged", Fault::unplugged, {"ERROR: WriteDevice: Could not write to R7600"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ftd2xx::reset();
    sim::r7600::reset_units();
    sim::r7600::apply_bench({});
    ASSERT_EQ(OpenDevice(0), 0);
    platform::ui::clear_popup_log();
    unit()->set_fault(c.fault, 2);
    HoldLink(true);
    char reply[kReplyTextSize];
    EXPECT_EQ(WriteDevice(r7600_word::kGoToRemote, reply), 0);
    EXPECT_EQ(WriteDevice(r7600_word::kEnableCal, reply), 0);
    EXPECT_FALSE(LinkFailed());
    WriteDevice(r7600_word::kRfOn, reply);  // the fault strikes
    EXPECT_TRUE(LinkFailed());
    EXPECT_EQ(popup_texts(), c.popups);
    const std::size_t received = unit()->words_received();
    const double t0 = platform::clock::now();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(WriteDevice(r7600_word::kRfOff, reply), -1);
    EXPECT_EQ(unit()->words_received(), received);  // nothing more went out
    EXPECT_EQ(platform::clock::now(), t0);          // and nothing was waited for
    EXPECT_EQ(popup_texts(), c.popups);

    // Let go, each word stands alone again: it is sent (unless the unit is gone) and shows its
    // own popups; holding the link again starts afresh.
    HoldLink(false);
    EXPECT_FALSE(LinkFailed());
    platform::ui::clear_popup_log();
    WriteDevice(r7600_word::kRfOff, reply);
    EXPECT_EQ(popup_texts(), c.popups);
    EXPECT_EQ(unit()->words_received(), received + (c.fault == Fault::unplugged ? 0 : 1));
    HoldLink(true);
    EXPECT_FALSE(LinkFailed());
    HoldLink(false);
    CloseDevice();
  }
}

TEST_F(R7600Link, LongRepliesStayWithinTheBuffers) {
  open_recorder();
  // 300 data bytes and the acknowledge: read whole, 256 bytes a read at most; the text is cut to
  // 255 characters, the acknowledge judged where it came, at the end.
  Bytes big(300, 0xAB);
  big.push_back(0x55);
  recorder->replies.push_back(big);
  char text[kReplyTextSize + 8];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(WriteDevice(0x00000090, text), 0);
  EXPECT_EQ(std::strlen(text), kReplyTextSize - 1);
  EXPECT_EQ(text[kReplyTextSize], 'x');  // nothing past the 256 characters
  EXPECT_TRUE(popup_texts().empty());
  std::uint32_t rx = 9;
  FT_GetStatus(ftHandle, &rx, nullptr, nullptr);
  EXPECT_EQ(rx, 0u);  // nothing of it left for the next word
  // The same without the acknowledge: its last byte is shown.
  big.back() = 0xAB;
  recorder->replies.push_back(big);
  EXPECT_EQ(WriteDevice(0x00000090, text), 0);
  EXPECT_EQ(popup_texts(), (V{"ERROR: ACK NOT RECEIVED", "READ DATA: ab"}));

  // A caller's small buffer is cut to its size.
  recorder->replies.push_back({0x12, 0x34, 0x56, 0x55});
  char small[5];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(WriteDevice(0x00000090, small, 4), 0);
  EXPECT_STREQ(small, "123");
  EXPECT_EQ(small[4], 'x');
}

namespace {

// Answers each word with pieces that reach the host after their delays (seconds on the platform
// clock from the word), as a unit whose USB chip passes its bytes on one by one.
class Paced : public sim::ftdi::Device {
 public:
  struct Piece {
    double after_s;
    Bytes bytes;
  };
  std::string description() const override { return "QRX-R7600 Synthesizer"; }
  void receive(std::span<const std::uint8_t> bytes) override {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (++pending_ < 4) continue;
      pending_ = 0;
      const double now = platform::clock::now();
      for (const Piece& p : reply) due_.push_back({now + p.after_s, p.bytes});
    }
  }
  std::vector<std::uint8_t> take_output() override {
    std::vector<std::uint8_t> out;
    const double now = platform::clock::now();
    while (!due_.empty() && due_.front().after_s <= now) {
      out.insert(out.end(), due_.front().bytes.begin(), due_.front().bytes.end());
      due_.pop_front();
    }
    return out;
  }
  std::vector<Piece> reply;  // of every word

 private:
  int pending_ = 0;
  std::deque<Piece> due_;  // with the clock's time they are due at
};

// A device that times its reply's pieces itself: the links opened meanwhile pass them on as they
// come, even in a run whose chips cut every reply (LIBGPIB_SIM_FTDI_PIECES).
class OwnTiming {
 public:
  OwnTiming() {
    if (const char* v = std::getenv(kName)) saved_ = v;
    ::unsetenv(kName);
  }
  ~OwnTiming() {
    if (saved_) ::setenv(kName, saved_->c_str(), 1);
  }
  OwnTiming(const OwnTiming&) = delete;
  OwnTiming& operator=(const OwnTiming&) = delete;

 private:
  static constexpr const char* kName = "LIBGPIB_SIM_FTDI_PIECES";
  std::optional<std::string> saved_;
};

}  // namespace

TEST_F(R7600Link, ARepliesPiecesAreWaitedForUntilItsAcknowledge) {
  OwnTiming own;
  auto paced = std::make_shared<Paced>();
  sim::ftdi::register_device("paced", [paced] { return paced; });
  bus({"paced"});
  ASSERT_EQ(OpenDevice(0), 0);
  constexpr int kUnknown = r7600_word::kReplyLengthUnknown;
  struct Case {
    const char* what;
    int data_bytes;   // the reply's, as ReadDevice is told
    std::vector<Paced::Piece> reply;
    int result;       // of ReadDevice
    std::string text;
    V popups;
    double judged_s;  // after the word: the last piece (and, its length unknown, one poll), or the deadline
    bool ack_alone = false;  // the reply may be the acknowledge alone (a status read's)
  };
  const Case cases[] = {
      {"the acknowledge 0.3 ms after the data byte", kUnknown, {{0, {0x0F}}, {0.0003, {0x55}}}, 0, "f", {}, 0.002},
      {"three pieces", kUnknown, {{0, {0x01}}, {0.0002, {0x2A}}, {0.0007, {0x55}}}, 0, "12a", {}, 0.002},
      {"a data byte that reads as the acknowledge", kUnknown, {{0, {0x55}}, {0.0003, {0x55}}}, 0, "55", {}, 0.002},
      {"the acknowledge 50 ms later", kUnknown, {{0, {0x0F}}, {0.05, {0x55}}}, 0, "f", {}, 0.052},
      {"nothing for 1.5 s, then the reply", kUnknown, {{1.5, {0x0F}}, {1.5003, {0x55}}}, 0, "f", {}, 1.502},
      {"the acknowledge just inside the deadline", kUnknown, {{0, {0x0F}}, {1.99, {0x55}}}, 0, "f", {}, 1.992},
      {"the acknowledge after the deadline", kUnknown, {{0, {0x0F}}, {2.5, {0x55}}}, -1, "",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: f"}, 2.0},
      {"data, then a wrong last byte", kUnknown, {{0, {0x12}}, {0.0004, {0xAA}}}, -1, "12",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: aa"}, 2.0},
      // Its length unknown, a data byte 0x55 that a chip holds past the poll is judged the
      // acknowledge (the real one then comes unread): what the count is there for.
      {"length unknown: a data byte 0x55, its acknowledge 16 ms later", kUnknown, {{0, {0x55}}, {0.016, {0x55}}}, 0, "",
       {}, 0.001},
      // Its length known, a reply is judged as soon as its data and the acknowledge are there.
      {"the acknowledge 0.3 ms after the data byte", 1, {{0, {0x0F}}, {0.0003, {0x55}}}, 0, "f", {}, 0.001},
      {"a data byte 0x55, its acknowledge 16 ms later", 1, {{0, {0x55}}, {0.016, {0x55}}}, 0, "55", {}, 0.016},
      {"three data bytes 20 ms apart, the middle one 0x55", 3, {{0, {0x01}}, {0.02, {0x55}}, {0.04, {0x02, 0x55}}}, 0,
       "1552", {}, 0.04},
      {"the acknowledge alone", 0, {{0.0005, {0x55}}}, 0, "", {}, 0.001},
      {"the acknowledge just inside the deadline", 1, {{0, {0x0F}}, {1.999, {0x55}}}, 0, "f", {}, 1.999},
      {"a data byte 0x55 and no acknowledge", 1, {{0, {0x55}}}, -1, "", {"ERROR: ACK NOT RECEIVED", "READ DATA: 55"},
       2.0},
      {"data, then a wrong last byte", 1, {{0, {0x12}}, {0.0004, {0xAA}}}, -1, "12",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: aa"}, 2.0},
      // A lone 0x55 of a reply that may be the acknowledge alone is told from a status byte 0x55
      // by what follows within kAckAloneSeconds; another first byte waits for its acknowledge.
      {"the acknowledge alone", 1, {{0, {0x55}}}, 0, "", {}, kAckAloneSeconds, true},
      {"a status byte 0x55, its acknowledge 20 ms later", 1, {{0, {0x55}}, {0.02, {0x55}}}, 0, "55", {}, 0.02, true},
      {"a status byte 0x0F, its acknowledge 30 ms later", 1, {{0, {0x0F}}, {0.03, {0x55}}}, 0, "f", {}, 0.03, true},
      {"the acknowledge alone, just inside the deadline", 1, {{1.995, {0x55}}}, 0, "", {}, 1.995 + kAckAloneSeconds,
       true},
      {"a lone 0x55, then a wrong byte", 1, {{0, {0x55}}, {0.01, {0xAA}}}, -1, "55",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: aa"}, 2.0, true},
      // Past the wait a chip's hold cannot reach, the lone 0x55 is the acknowledge; what comes
      // later is not the next word's (drained below).
      {"a status byte 0x55, its acknowledge 30 ms later", 1, {{0, {0x55}}, {0.03, {0x55}}}, 0, "", {},
       kAckAloneSeconds, true},
  };
  // The wait covers the longest pause of the simulated chips, and a poll.
  static_assert(sim::kUsbChipPauseUs * 1e-6 + 0.001 <= kAckAloneSeconds);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << ", " << c.data_bytes << " data bytes" << (c.ack_alone ? ", or none" : ""));
    platform::ui::clear_popup_log();
    paced->reply = c.reply;
    std::uint8_t w[4] = {0x90, 0, 0, 0};
    ASSERT_EQ(FT_Write(ftHandle, w, 4, nullptr), FT_OK);
    const double t0 = platform::clock::now();
    char text[kReplyTextSize] = {0};
    EXPECT_EQ(ReadDevice(text, sizeof text, c.data_bytes, c.ack_alone), c.result);
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(popup_texts(), c.popups);
    EXPECT_GE(platform::clock::now() - t0, c.judged_s - 0.0015);
    EXPECT_LE(platform::clock::now() - t0, c.judged_s + 0.0015);
    // Whatever came late is not the next word's.
    platform::clock::spend(3.0);
    std::uint32_t rx = 0;
    FT_GetStatus(ftHandle, &rx, nullptr, nullptr);
    std::vector<std::uint8_t> drain(rx);
    std::uint32_t got = 0;
    if (rx > 0) FT_Read(ftHandle, drain.data(), rx, &got);
  }
  CloseDevice();
  sim::ftdi::unregister_device("paced");
}

// A USB chip holds what it has up to its latency timer (16 ms): a read whose last data byte is
// 0x55 gets its acknowledge that much later, and the next word's reply is its own.
TEST_F(R7600Link, AReadWhoseLastDataByteIs0x55WaitsForItsLateAcknowledge) {
  OwnTiming own;
  auto paced = std::make_shared<Paced>();
  sim::ftdi::register_device("paced", [paced] { return paced; });
  bus({"paced"});
  ASSERT_EQ(OpenDevice(0), 0);
  struct Case {
    const char* what;
    CommandWord word;
    Bytes data;
    std::string text;
  };
  const Case cases[] = {
      {"status read", r7600_word::kStatusRead, {0x55}, "55"},
      {"EEPROM read", 0x000A09C0, {0x55}, "55"},
      {"ADC read", r7600_word::kAdcRead, {0x01, 0x02, 0x55}, "1255"},
  };
  HoldLink(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    paced->reply = {{0, c.data}, {0.016, {0x55}}};
    const double t0 = platform::clock::now();
    char text[kReplyTextSize] = {0};
    EXPECT_EQ(WriteDevice(c.word, text), 0);
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_GE(platform::clock::now() - t0, 0.016);
    EXPECT_LE(platform::clock::now() - t0, 0.018);
    paced->reply = {{0.0002, {0x55}}};
    EXPECT_EQ(WriteDevice(r7600_word::kRfOn, text), 0);
    EXPECT_STREQ(text, "");
    std::uint32_t rx = 9;
    platform::clock::spend(0.05);
    FT_GetStatus(ftHandle, &rx, nullptr, nullptr);
    EXPECT_EQ(rx, 0u);  // nothing of either reply left over
  }
  EXPECT_FALSE(LinkFailed());
  EXPECT_TRUE(popup_texts().empty());
  HoldLink(false);
  CloseDevice();
  sim::ftdi::unregister_device("paced");
}

TEST_F(R7600Link, WholeAndInPiecesTheRunsWordsGetTheSameReplies) {
  // The bench's unit, its replies whole and in pieces (every seed cuts them differently).
  std::vector<std::string> whole;
  // The pauses reach past the poll, as a chip's latency timer holds bytes: the EEPROM bytes 0x55
  // read back are judged whole only once their acknowledge has come too.
  for (const char* bench : {"", "r7600.pieces = 1", "r7600.pieces = 2", "r7600.pieces = 99", "r7600.pieces = 4:900"}) {
    SCOPED_TRACE(bench);
    CloseDevice();
    platform::ftd2xx::reset();
    sim::r7600::reset_units();
    sim::r7600::apply_bench(*sim::r7600::parse_bench_options(bench));
    ASSERT_EQ(OpenDevice(0), 0);
    HoldLink(true);
    std::vector<std::string> replies;
    char reply[kReplyTextSize];
    for (std::uint32_t w : {r7600_word::kGoToRemote, r7600_word::kEnableCal, r7600_word::kRfOn}) {
      EXPECT_EQ(WriteDevice(w, reply), 0);
      replies.push_back(reply);
    }
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(WriteDevice(r7600_word::kStatusRead, reply), 0);
      replies.push_back(reply);
      EXPECT_EQ(EEPROM_Access(0, 0x0500 + i, static_cast<unsigned char>(0x50 + i % 16), reply), 0);
      EXPECT_EQ(EEPROM_Access(1, 0x0500 + i, 0, reply), 0);
      replies.push_back(reply);
    }
    WriteDevice(r7600_word::kAdcRead, reply);
    replies.push_back(reply);
    EXPECT_FALSE(LinkFailed());
    EXPECT_TRUE(popup_texts().empty());
    if (whole.empty())
      whole = replies;
    else
      EXPECT_EQ(replies, whole);
    HoldLink(false);
  }
  EXPECT_EQ(whole[3], "f");
  EXPECT_EQ(whole[4], "50");
  EXPECT_EQ(whole[14], "55");  // a data byte that reads as the acknowledge
}

TEST_F(R7600Link, WordsGoOutAsFourBytesLeastSignificantFirst) {
  open_recorder();
  char text[kReplyTextSize];
  EXPECT_EQ(WriteDevice(0x12345678, text), 0);
  EXPECT_EQ(recorder->wire, (Bytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(WriteDevice(0x00000090, nullptr), 0);  // the reply may be dropped
  EXPECT_EQ(recorder->wire.size(), 8u);
}

TEST_F(R7600Link, AFailedWriteShowsItsPopup) {
  char text[kReplyTextSize] = "keep";
  EXPECT_EQ(WriteDevice(0x00000460, text), -1);  // no device open
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(popup_texts(), (V{"ERROR: WriteDevice: Could not write to R7600"}));
}

TEST_F(R7600Link, DebugShowsWriteCompleteAndTraces) {
  open_recorder();
  debug = 1;
  testing::internal::CaptureStdout();
  char text[kReplyTextSize];
  recorder->replies.push_back({0x3C, 0x55});
  WriteDevice(0x00000090, text);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(popup_texts(), (V{"SUCCESS: WRITE COMPLETE"}));
  EXPECT_NE(out.find("WriteDevice: call FT_Write, data = 90\n"), std::string::npos);
  EXPECT_NE(out.find("ReadDevice: buf = '55' \n"), std::string::npos);
  EXPECT_NE(out.find("ReadDevice: ACK = '55' \n"), std::string::npos);
}

TEST_F(R7600Link, WriteDeviceLocalSendsTheLocalWordAndReadsNothing) {
  EXPECT_EQ(WriteDeviceLocal(), 0);  // no device: silent without debug
  EXPECT_TRUE(popups().empty());
  debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteDeviceLocal(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(popup_texts(), (V{"Error: WriteDeviceLocal: No handle to R7600"}));
  debug = 0;

  open_recorder();
  EXPECT_EQ(WriteDeviceLocal(), 0);
  EXPECT_EQ(recorder->wire, (Bytes{0x60, 0x00, 0x00, 0x00}));
  std::uint32_t rx = 0;
  FT_GetStatus(ftHandle, &rx, nullptr, nullptr);
  EXPECT_EQ(rx, 1u);  // the acknowledge is left unread
}

TEST_F(R7600Link, TheLinkWorksAcrossASocket) {
  for (bool pieces : {false, true}) {
    SCOPED_TRACE(pieces ? "in pieces" : "whole");
    platform::ui::clear_popup_log();
    auto served = std::make_shared<sim::r7600::R7600>();
    const std::optional<sim::Pieces> cut =
        pieces ? std::optional(sim::Pieces{5, sim::kUsbChipPauseUs}) : std::nullopt;
    sim::r7600::TcpServer server(served, 0, cut);
    ASSERT_TRUE(server.ok()) << server.error();
    auto target = platform::ftd2xx::parse_target(server.target());
    ASSERT_TRUE(target);
    platform::ftd2xx::configure({*target});

    ASSERT_EQ(CheckUSB(), 0);
    HoldLink(true);
    EXPECT_EQ(GoToRemote(), 0);
    EXPECT_EQ(EnableCal(), 0);
    EXPECT_EQ(UpdateFreq(704), 0);
    EXPECT_EQ(RFPowerOn(), 0);
    char reply[kReplyTextSize] = {0};
    EXPECT_EQ(EEPROM_Access(0, 0x0589, 0x14, reply), 0);
    EXPECT_EQ(EEPROM_Access(1, 0x0589, 0, reply), 0);
    EXPECT_STREQ(reply, "14");
    EXPECT_EQ(EEPROM_Access(0, 0x058A, 0x55, reply), 0);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(EEPROM_Access(1, 0x058A, 0, reply), 0);
      EXPECT_STREQ(reply, "55");
    }
    // Two-byte replies, cut or not: each is judged whole.
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(WriteDevice(r7600_word::kStatusRead, reply), 0);
      EXPECT_STREQ(reply, "f");  // RF on, remote, calibration enabled, locked
    }
    EXPECT_EQ(WriteDevice(r7600_word::kAdcRead, reply), 0);
    EXPECT_EQ(std::strlen(reply), 3u);
    EXPECT_FALSE(LinkFailed());
    HoldLink(false);
    EXPECT_EQ(popup_texts(), (V{"Zorvane Zuroviror Corporation: Found R7600..."}));
    EXPECT_EQ(CloseDevice(), 0);
    EXPECT_EQ(served->eeprom_at(0x0589), 0x14);
    EXPECT_EQ(served->frequency_mhz(), 704);
  }
}

TEST_F(R7600Link, DriverFailuresAndTheirPopups) {
  namespace ft = platform::ftd2xx;
  // A failed listing: the status's text.
  const std::pair<FT_STATUS, const char*> list_cases[] = {
      {1, "Code #1, R7600 Invalid handle"},      {2, "Code #2, R7600 Not found"},
      {3, "Code #3, R7600 Not opened"},          {4, "Code #4, R7600 I/O Error"},
      {5, "Code #5, R7600 Insufficient resources"}, {6, "Code #6, R7600 Invalid parameter"},
      {7, "Code #7, R7600 Invalid baud rate"},   {18, "Unknown error code"},
  };
  for (const auto& [st, text] : list_cases) {
    platform::ui::clear_popup_log();
    ft::set_fault(ft::Call::list, st);
    EXPECT_EQ(GetDevices(), -1);
    EXPECT_EQ(popup_texts(), (V{std::string("Error: ") + text}));
  }
  ft::clear_faults();

  // A failed read: "READ FAILED", and the write still counts.
  ASSERT_EQ(OpenDevice(0), 0);
  platform::ui::clear_popup_log();
  ft::set_fault(ft::Call::read, FT_IO_ERROR);
  char reply[kReplyTextSize];
  EXPECT_EQ(WriteDevice(r7600_word::kGoToRemote, reply), 0);
  EXPECT_EQ(popup_texts(), (V{"ERROR: READ FAILED"}));
  EXPECT_TRUE(unit()->remote());
  ft::clear_faults();

  // A failed write on an open device.
  platform::ui::clear_popup_log();
  ft::set_fault(ft::Call::write, FT_IO_ERROR);
  EXPECT_EQ(WriteDevice(r7600_word::kRfOn, reply), -1);
  EXPECT_EQ(popup_texts(), (V{"ERROR: WriteDevice: Could not write to R7600"}));
  EXPECT_FALSE(unit()->rf_on());
  ft::clear_faults();
}
