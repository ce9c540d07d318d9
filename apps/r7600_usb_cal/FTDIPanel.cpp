/*
 * Drives the synthesizer through a USB chip's D2XX interface. GetDevices picks the device whose
 * description starts with the model text, and OpenDevice and CloseDevice manage the single global
 * handle. WriteDevice sends each command word least significant byte first, then ReadDevice polls
 * for the reply and its 0x55 acknowledge. Shared flags tie these together: link_held and
 * link_failed let a calibration run stop sending after its first failure, and quiet, set while a
 * PastFailure lives, silences failure popups. The word builders pack fields into command words,
 * and EEProgram writes the chip's USB identity with a product id from an override or the
 * environment.
 */
#include "FTDIPanel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "clock.h"
#include "text.h"
#include "userint.h"
#include "instrument.h"
#include "utility.h"

FT_HANDLE ftHandle = nullptr;
int device_number = -1;
const char ACK[] = "55";

namespace {

constexpr const char* kModelText = "QRX-R7600 Synthesizer";
constexpr int kListedMax = 4;           // descriptions the listing keeps
constexpr int kDescriptionSize = 64;
constexpr double kPollSeconds = 0.001;  // between receive-queue polls
constexpr std::uint8_t kAckByte = 0x55;   // what ACK renders
// One character short of the reply buffer, leaving room for the terminator.
constexpr std::size_t kReplyTextMax = kReplyTextSize - 1;

// Maps status codes 1 to 7 to popup text. Any other code falls to the default.
const char* list_status_text(FT_STATUS st) {
  switch (st) {
    case 1: return "Code #1, R7600 Invalid handle";
    case 2: return "Code #2, R7600 Not found";
    case 3: return "Code #3, R7600 Not opened";
    case 4: return "Code #4, R7600 I/O Error";
    case 5: return "Code #5, R7600 Insufficient resources";
    case 6: return "Code #6, R7600 Invalid parameter";
    case 7: return "Code #7, R7600 Invalid baud rate";
    default: return "Unknown error code";
  }
}

// Lower-case hex with no padding or prefix, so a byte below 0x10 renders as one character and 0x55
// as "55".
std::string hex(unsigned v) {
  char t[16];
  std::snprintf(t, sizeof t, "%x", v);
  return t;
}

// Saturating conversion for values that come from callers' doubles.
long long trunc_ll(double v, long long lo, long long hi) {
  // NaN maps to 0, and values at or beyond a bound saturate to it. Anything in between truncates
  // toward zero: -2.7 becomes -2.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<long long>(v);
}

// Sends a word and discards its reply text, returning WriteDevice's result.
int write_word(CommandWord w) {
  char reply[kReplyTextSize] = {0};
  return WriteDevice(w, reply, sizeof reply);
}

// -1 means no override is set, so the environment decides.
int product_id_override = -1;
double reply_timeout = kAckTimeoutSeconds;

// Set only by HoldLink. LinkFailed reports a failure only while this is true.
bool link_held = false;
// Set by WriteDevice on a failed write or a bad reply. HoldLink clears it, and PastFailure sets it
// aside for its lifetime.
bool link_failed = false;
bool quiet = false;  // a word's failure shows no popup (PastFailure)

void failure_popup(const char* title, const char* text) {
  if (!quiet) MessagePopup(title, text);
}

// The environment's product id: 0x6001 when unset, -1 when it is no product id.
int product_id_from_environment(std::string* why) {
  const char* e = std::getenv("R7600_USB_PRODUCT_ID");
  if (e == nullptr) return 0x6001;
  const std::string t = e;
  // The 0x prefix counts only when something follows it. A bare "0x" is parsed as decimal and
  // fails at the 'x'.
  const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  const char* first = t.data() + (hex ? 2 : 0);
  const char* last = t.data() + t.size();
  unsigned v = 0;
  // Digits only, all of them: no sign, no blanks, nothing after them, no wrap-around.
  auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
  // Example: "0x6015" gives 0x6015. "70000" exceeds 0xFFFF, and "-1" or " 1" stop from_chars at
  // once, so all three give -1 with the reason set.
  if (first != last && ec == std::errc() && end == last && v <= 0xFFFF) return static_cast<int>(v);
  if (why) *why = "R7600_USB_PRODUCT_ID '" + t + "' is not a USB product id (0 to 0xFFFF, hex with 0x or decimal)";
  return -1;
}

}  // namespace

int GetDevices(void) {
  std::uint32_t numDevs = 0;
  // Only the count is used, to refuse more than one device on the bus.
  FT_ListDevices(&numDevs, nullptr, FT_LIST_NUMBER_ONLY);  // the status does not matter here
  DebugPrintf("GetDevices: number of FT devices on USB = %d\n", static_cast<int>(numDevs));
  if (numDevs > 1) {
    MessagePopup("Error", "Please connect only one R7600 to the USB during calibration");
    return -1;
  }
  DebugPrintf("GetDevices: List all open devices on USB\n");
  // An open handle skips the listing and returns 0 rather than an index.
  if (ftHandle != nullptr) {
    DebugPrintf("GetDevices: Already have handle to R7600\n");
    return 0;
  }

  char descriptions[kListedMax][kDescriptionSize] = {};
  // FT_LIST_ALL with a description fills caller-supplied buffers through this null-terminated
  // pointer array: four buffers of 64 characters.
  char* list[kListedMax + 1] = {descriptions[0], descriptions[1], descriptions[2], descriptions[3], nullptr};
  std::uint32_t count = 0;
  device_number = -1;
  FT_STATUS st = FT_ListDevices(list, &count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION);
  if (st != FT_OK) {
    MessagePopup("Error", list_status_text(st));
    return -1;
  }

  // Only the descriptions the list holds, whatever count the driver reports.
  const int listed = static_cast<int>(std::min<std::uint32_t>(count, kListedMax));
  char description[kDescriptionSize] = {0};
  for (int i = 0; i < listed; ++i) {
    // Forcing a terminator into the last character keeps a full-length description inside its
    // buffer.
    descriptions[i][kDescriptionSize - 1] = '\0';
    platform::copy_text(description, sizeof description, descriptions[i]);
    DebugPrintf("GetDevices: device %d = %s\n", i, description);
    // When several descriptions match, the later index is kept.
    if (platform::text::istarts_with(description, kModelText)) device_number = i;
  }
  if (device_number == -1) {
    // With devices listed but none matching, the popup shows the last description copied.
    MessagePopup("Error", listed > 0 ? description : "GetDevices: No FTDI device found on the USB");
    return -1;
  }
  MessagePopup("Zorvane Zuroviror Corporation", "Found R7600...");
  return device_number;
}

int OpenDevice(int index) {
  // Opening first closes any held handle, so at most one handle is held at a time.
  if (ftHandle != nullptr) CloseDevice();
  FT_HANDLE h = nullptr;
  FT_STATUS st = FT_Open(index, &h);
  if (st != FT_OK) {
    ftHandle = nullptr;
    MessagePopup("ERROR", "OpenDevice: Could not get handle to R7600");
    DebugPrintf("OpenDevice: Could not get handle to R7600, error = %d\n", static_cast<int>(st));
    return -1;
  }
  ftHandle = h;
  DebugPrintf("OpenDevice: handle to R7600 = %d\n", static_cast<int>(reinterpret_cast<std::intptr_t>(ftHandle)));
  return 0;
}

int DeviceOpen(void) { return ftHandle != nullptr ? 1 : 0; }

int CloseDevice(void) {
  if (ftHandle == nullptr) return -1;
  DebugPrintf("CloseDevice: Closing handle %d \n", static_cast<int>(reinterpret_cast<std::intptr_t>(ftHandle)));
  FT_STATUS st = FT_Close(ftHandle);
  // The handle is dropped even when FT_Close reports an error, and that status is returned.
  ftHandle = nullptr;
  return static_cast<int>(st);
}

void HoldLink(bool hold) {
  // Changing the hold either way clears an earlier failure, so a new run starts afresh.
  link_held = hold;
  link_failed = false;
}

bool LinkFailed(void) { return link_held && link_failed; }

// Saves the current failure and clears it so that words go out again. quiet suppresses popups
// meanwhile.
PastFailure::PastFailure() : failed_(link_failed) {
  link_failed = false;
  quiet = true;
}

PastFailure::~PastFailure() {
  // ORs the saved failure back in, so a failure from before the scope and one from within it both
  // stand.
  link_failed = link_failed || failed_;
  quiet = false;
}

int WriteDevice(CommandWord word, char* reply, std::size_t replySize) {
  if (LinkFailed()) return -1;  // the run has given the unit up
  DebugPrintf("WriteDevice: call FT_Write, data = %x\n", word);
  // Least significant byte first: 0x00000660 goes out as 60 06 00 00.
  std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                           static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
  std::uint32_t written = 0;
  FT_STATUS st = FT_Write(ftHandle, bytes, sizeof bytes, &written);
  if (st != FT_OK) {
    DebugPrintf("WriteDevice: error = %d\n", static_cast<int>(st));
    failure_popup("ERROR", "WriteDevice: Could not write to R7600");
    // Recorded even without a held link. LinkFailed ignores it there, and HoldLink clears it.
    link_failed = true;
    return -1;
  }
  char text[kReplyTextSize] = {0};
  // A bad reply has shown its popup; the word went out.
  if (ReadDevice(text, sizeof text, r7600_word::ReplyDataBytes(word), r7600_word::ReplyMayBeAckAlone(word)) != 0)
    link_failed = true;
  // Partial text is copied even after a bad reply, and 0 is returned because the word itself went
  // out. Callers learn of a lost acknowledge only through LinkFailed.
  if (reply != nullptr && replySize > 0) platform::copy_text(reply, replySize, text);
  // With the trace switch on, every word ends with a popup.
  if (debug) MessagePopup("SUCCESS", "WRITE COMPLETE");
  return 0;
}

// Accepts only positive values below a million seconds. NaN fails both comparisons and also
// restores the default.
void SetReplyTimeout(double seconds) { reply_timeout = seconds > 0.0 && seconds < 1e6 ? seconds : kAckTimeoutSeconds; }

double ReplyTimeout(void) { return reply_timeout; }

int ReadDevice(char* reply, std::size_t replySize, int dataBytes, bool ackAlone) {
  namespace clk = platform::clock;
  // A reply of known length is whole once its data and the acknowledge have come, however long
  // the chip holds its last byte; one of unknown length once its last byte is the acknowledge and
  // nothing follows it within a poll. It may come in pieces, all within the deadline. The wait
  // yields between polls.
  const double deadline = clk::now() + reply_timeout;
  // Lets reply be null or zero-sized. The text is then neither read nor written back.
  const bool has_text = reply != nullptr && replySize > 0;
  const bool counted = dataBytes >= 0;
  // The byte count of a complete reply, data plus acknowledge: 4 for an ADC read, 1 when the
  // length is unknown.
  const std::size_t whole = counted ? static_cast<std::size_t>(dataBytes) + 1 : 1;
  // A first byte 0x55 of a reply that may be the acknowledge alone: when it came, and whether
  // nothing followed it in time.
  const bool may_be_alone = ackAlone && counted && dataBytes > 0;
  double lone_since = 0.0;
  bool alone = false;
  std::string text;
  // Text already in reply is kept and new data is appended. strnlen bounds the read if the buffer
  // is unterminated.
  if (has_text) text.assign(reply, strnlen(reply, replySize - 1));
  // Caps the text at the caller's buffer and at kReplyTextMax: a 16-character buffer holds 15.
  const std::size_t limit = has_text ? std::min(replySize - 1, kReplyTextMax) : 0;
  std::size_t came = 0;
  std::uint8_t last = 0;
  for (bool first = true;; first = false) {
    // The first poll runs at once; later ones first wait kPollSeconds.
    if (!first) clk::spend(kPollSeconds);
    std::uint32_t rx = 0, tx = 0, events = 0;
    FT_GetStatus(ftHandle, &rx, &tx, &events);
    bool fresh = false;
    if (rx > 0) {
      std::uint8_t data[kReplyMaxBytes];
      // At most one buffer's worth per poll; the rest stays queued for the next poll.
      const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::size_t>(rx, sizeof data));
      std::uint32_t got = 0;
      if (FT_Read(ftHandle, data, want, &got) != FT_OK) {
        failure_popup("ERROR", "READ FAILED");
        return -1;
      }
      // Clamped so that a driver reporting more than was asked for does not index past data.
      got = std::min(got, want);
      // Each byte that is followed by another is data, appended to the text cut to fit.
      for (std::uint32_t i = 0; i < got; ++i) {
        // Each byte waits in last and is rendered only when another arrives, so the final byte
        // never enters the text. Example: bytes 07 02 0a 55 give the text "72a" with last 0x55.
        if (came > 0 && text.size() < limit) text += hex(last).substr(0, limit - text.size());
        last = data[i];
        ++came;
      }
      fresh = got > 0;
    }
    // A counted reply ends as soon as enough bytes have come and the last is 0x55. An uncounted
    // one also needs a poll that brought nothing new, so a 0x55 followed at once by more data does
    // not end it.
    if (came >= whole && last == kAckByte && (counted || !fresh)) break;
    // Only a reply with ackAlone and data bytes reaches this branch: a single 0x55 that is either
    // the data byte or a lone acknowledge.
    if (may_be_alone && came == 1 && last == kAckByte) {
      // Its status byte, or the acknowledge alone: told apart by what follows. The wait may end
      // past the deadline, by its own length at most.
      if (fresh) {
        // The quiet time is measured from the poll that brought the byte.
        lone_since = clk::now();
      } else if (clk::now() - lone_since >= kAckAloneSeconds) {
        alone = true;
        break;
      }
      continue;
    }
    // In any other state the loop keeps polling until the deadline, then judges whatever has
    // arrived.
    if (clk::now() >= deadline) break;
  }
  if (came == 0) {
    failure_popup("TIME OUT", "ACK NOT RECEIVED");
    return -1;  // nothing came: no reply to look at
  }
  // Partial text is handed back even when the reply is then judged bad.
  if (has_text) platform::copy_text(reply, replySize, text);
  const std::string rendered = hex(last);
  DebugPrintf("ReadDevice: buf = '%s' \n", rendered.c_str());
  DebugPrintf("ReadDevice: ACK = '%s' \n", ACK);
  // Short of its data, a last byte 0x55 is one of them, unless the reply may be that alone.
  if (alone || (rendered == ACK && came >= whole)) return 0;
  // The first popup says the acknowledge is missing; the second shows the last byte received.
  failure_popup("ERROR", "ACK NOT RECEIVED");
  failure_popup("READ DATA", rendered.c_str());
  return -1;
}

int WriteDeviceLocal(void) {
  const CommandWord w = r7600_word::kLocal;
  // Writes the bytes directly, bypassing WriteDevice, so no reply is read and a failed held link
  // does not stop it.
  if (ftHandle != nullptr) {
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                             static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
    std::uint32_t written = 0;
    FT_Write(ftHandle, bytes, sizeof bytes, &written);
  } else if (debug) {
    MessagePopup("Error", "WriteDeviceLocal: No handle to R7600");
  }
  return 0;
}

// ---- word builders ----------------------------------------------------------------------------

int SetPLL(int frequencyMhz, int registerField, int mode) {
  DebugPrintf("SetPLL: attempt to set to %d Mhz\n", frequencyMhz);
  const std::uint32_t mhz = static_cast<std::uint32_t>(frequencyMhz);
  // Any mode but 1 sends a single frequency word and skips the PLL sequence.
  if (mode != 1) {
    write_word(((mhz & 0xFFFFFFu) << 8) | r7600_word::kSetFrequency);
    return 0;
  }
  // Example: 7000 MHz gives q 23, so divider 32; 2000 MHz gives q 6, so divider 8. From 9900 MHz,
  // where q is 33, the divider is 64.
  const int q = frequencyMhz / 300;
  int divider;
  std::uint32_t dividerWord;
  if (q > 32) {
    divider = 64;
    dividerWord = 0xC0001200u;
  } else if (q > 16) {
    divider = 32;
    dividerWord = 0x80001200u;
  } else if (q > 8) {
    divider = 16;
    dividerWord = 0x40001200u;
  } else {
    divider = 8;
    dividerWord = 0x00001200u;
  }
  // registerField is ORed in at bit 23 without masking, over the divider's high bits.
  dividerWord |= static_cast<std::uint32_t>(registerField) << 23;
  const std::uint32_t n = static_cast<std::uint32_t>(frequencyMhz / divider);
  const std::uint32_t r = static_cast<std::uint32_t>(frequencyMhz % divider);
  // Example: 7000 MHz with divider 32 gives n 218 and r 24, so 218 × 65536 + 24 × 1024 + 0x100 =
  // 0x00DA6100.
  const std::uint32_t countWord = n * 65536u + r * 1024u + 0x100u;

  struct Band {
    int upTo;
    std::uint32_t word;
  };
  static constexpr Band bands[] = {{1000, 0x3030}, {2000, 0x3830}, {3000, 0x4030}, {4000, 0x6030}, {5000, 0x8030},
                                   {6000, 0xD030}, {6350, 0x8A30}, {6550, 0x9030}, {6650, 0x9830}, {6850, 0xA030},
                                   {6950, 0xA830}, {7250, 0xB030}, {7600, 0xD030}, {7800, 0xE030}};
  std::uint32_t bandWord = 0xE830;
  // The first band whose limit is at or above the frequency supplies the word: 6600 MHz takes the
  // 6650 entry. Anything above 7800 MHz keeps the default.
  for (const Band& b : bands) {
    if (frequencyMhz <= b.upTo) {
      bandWord = b.word;
      break;
    }
  }
  // The four words go out in this fixed order. Their statuses are not looked at, and SetPLL
  // returns 0.
  write_word(bandWord);
  write_word(0x00002800u);
  write_word(countWord);
  write_word(dividerWord);
  return 0;
}

int SetPower(double level, int raw, double fullScale, int* code) {
  if (raw) {
    // Saturates to int range, then keeps the low 24 bits, two's complement for a negative value.
    const long long v = trunc_ll(level, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (code) *code = static_cast<int>(v);
    write_word(((static_cast<std::uint32_t>(v) & 0xFFFFFFu) << 8) | r7600_word::kRawLevel);
    return 0;
  }
  double p = level;
  if (p > fullScale) p = fullScale;
  if (p < -fullScale) p = -fullScale;
  // Example: fullScale 21.5 with level -3 gives trunc(2 × 24.5) = 49. Level 30 clamps to 21.5 and
  // gives 0.
  int c = static_cast<int>(trunc_ll(2.0 * (fullScale - p), 0, std::numeric_limits<int>::max()));
  if (p >= 0) {
    DebugPrintf("SetPower >=0: attempt to set power to %.2f, atten = %d\n", p, c);
  } else {
    // The cap at 63 applies only on this branch. The word below takes c's low eight bits.
    if (c > 63) c = 63;
    DebugPrintf("SetPower <0: attempt to set power to %.2f, atten = %d\n", p, c);
  }
  if (code) *code = c;
  write_word((static_cast<std::uint32_t>(c & 0xFF) << 8) | r7600_word::kSetAttenuator);
  return 0;
}

int SetCtrlStat(int value, int mode) {
  // Example: value 4 in mode 1 builds 0x00000460, the same word as kGoToRemote.
  const CommandWord w = (static_cast<std::uint32_t>(value & 0xFF) << 8) |
                        (mode == 1 ? r7600_word::kControl : r7600_word::kRfOutput);
  DebugPrintf("SetCtrlStat: attempt to write %x\n", w);
  return write_word(w);
}

int SetADC(int flag, double value) {
  // Scaled by ten and truncated, then masked to 23 bits so that bit 31 carries only the flag.
  // Example: 12.34 gives 123.
  const long long v = trunc_ll(10.0 * value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  const CommandWord w = (flag ? 0x80000000u : 0u) | ((static_cast<std::uint32_t>(v) & 0x7FFFFFu) << 8) |
                        r7600_word::kAdcSetting;
  write_word(w);
  return 0;
}

int SetLCD(unsigned char byte, int characterData) {
  // Bit 0 selects the character-data entry of the reply table rather than the instruction entry
  // shared with the RF word.
  write_word((static_cast<std::uint32_t>(byte) << 8) | r7600_word::kLcd | (characterData ? 1u : 0u));
  return 0;
}

int EEPROM_Access(int direction, int address, unsigned char data, char* reply, std::size_t replySize) {
  // Checked before the word is built, so nothing is sent for a bad address.
  if (address < 0 || address > 0xFFFF) {
    MessagePopup("Error", StrPrintfC("EEPROM_Access: address 0x%x is outside 0 to 0xFFFF\n", address).c_str());
    return -1;
  }
  // Example: writing 0x2A at 0x585 builds 0x2A058540.
  const CommandWord w = (static_cast<std::uint32_t>(data) << 24) | ((static_cast<std::uint32_t>(address) & 0xFFFFu) << 8) |
                        (direction ? 0x80u : 0u) | r7600_word::kEeprom;
  return WriteDevice(w, reply, replySize) == 0 ? 0 : -1;
}

int WriteDisplay(int frequencyMhz, double powerDbm, int rfOn) {
  // Four instruction bytes go out before any text.
  for (unsigned char b : {0x01, 0x38, 0x0C, 0x06}) SetLCD(b, 0);

  char text[400];
  std::snprintf(text, sizeof text, "%i", frequencyMhz);
  // Example: 750 shows "750", and 7000 shows "7000". A five-digit frequency shows only its first
  // four digits, and -500 shows "-50".
  const std::size_t digits = frequencyMhz >= 1000 ? 4 : 3;
  for (std::size_t i = 0; i < digits && text[i] != '\0'; ++i) SetLCD(static_cast<unsigned char>(text[i]), 1);
  for (char c : {'M', 'H', 'z'}) SetLCD(static_cast<unsigned char>(c), 1);

  SetLCD(0xC0, 0);
  // The power cut (not rounded) to one decimal, with its sign.
  SnPrintfC(text, sizeof text, "%f", powerDbm);
  std::string p = text;
  // Only a non-negative value gets a '+'. A negative value's '-' comes from the formatted text
  // itself.
  if (powerDbm >= 0) SetLCD('+', 1);
  std::size_t point = p.find('.');
  if (point != std::string::npos) {
    // Example: -3.27 formats as "-3.270000", and "-3.2" is sent: everything up to one digit after
    // the point.
    const std::size_t end = std::min(p.size(), point + 2);
    for (std::size_t i = 0; i < end; ++i) SetLCD(static_cast<unsigned char>(p[i]), 1);
  }
  for (char c : {'d', 'B', 'm'}) SetLCD(static_cast<unsigned char>(c), 1);

  SetLCD(0xCA, 0);
  if (rfOn == 1) {
    for (char c : {'O', 'N'}) SetLCD(static_cast<unsigned char>(c), 1);
  } else {
    for (char c : {'O', 'F', 'F'}) SetLCD(static_cast<unsigned char>(c), 1);
  }
  return 0;
}

int R7600UsbProductId(void) {
  // The override from SetR7600UsbProductId takes precedence over the environment.
  if (product_id_override >= 0) return product_id_override;
  return product_id_from_environment(nullptr);
}

// Checks the environment alone and ignores any override.
bool R7600UsbProductIdValid(std::string* why) { return product_id_from_environment(why) >= 0; }

// An out-of-range id clears the override instead of being stored.
void SetR7600UsbProductId(int productId) { product_id_override = productId >= 0 && productId <= 0xFFFF ? productId : -1; }

int EEProgram(char* serialNumber) {
  char manufacturer[] = "Zorvane";
  char manufacturerId[] = "QR";
  char description[] = "QRX-R7600 Synthesizer";
  const int productId = R7600UsbProductId();
  // A bad environment value stops here, before the chip is programmed.
  if (productId < 0) return -1;
  FT_PROGRAM_DATA data{};  // every other field 0
  data.Signature1 = 0x00000000;
  data.Signature2 = 0xFFFFFFFF;
  data.Version = 0;
  data.VendorId = 0x0403;
  data.ProductId = static_cast<std::uint16_t>(productId);
  // The string fields point at these local arrays, which live until FT_EE_Program returns.
  data.Manufacturer = manufacturer;
  data.ManufacturerId = manufacturerId;
  data.Description = description;
  data.SerialNumber = serialNumber;
  return FT_EE_Program(ftHandle, &data) == FT_OK ? 0 : -1;
}
