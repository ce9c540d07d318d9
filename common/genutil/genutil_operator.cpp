/*
 * Station helpers for operator interaction: a pause popup, a reusable progress-message panel,
 * keypress filters for text controls, a random seed, a test identifier and GPIB error texts.
 * WaitMessagePopup keeps its state only in the caller's panel and control handles, so the same
 * pair must be passed from creation, through updates, to removal. ForceAlphaNumeric and
 * ForceNumeric share one filter and differ only in which character class they refuse. GenerateId
 * asks gettestsysid for the station identity, then hands the time, identity and processor clock to
 * format_test_id, which forms and cuts the text.
 */
#include "genutil_operator.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "clock.h"
#include "genutil_station.h"
#include "utility.h"

namespace {

constexpr int kMessagePanelAttribute = 615;  // set to -50 on the message panel
constexpr std::size_t kIdRoom = 26;          // 25 characters and the terminator

std::time_t now_seconds() { return std::chrono::system_clock::to_time_t(platform::clock::wall_now()); }

// The key filter: swallow_char says which characters are refused.
int filter_key(int event, int eventData1, int (*swallow_char)(int)) {
  // Other events pass through. For a keypress, returning 1 swallows the key.
  if (event != EVENT_KEYPRESS) return 0;
  int ascii = eventData1 & VAL_ASCII_KEY_MASK;
  int vkey = eventData1 & VAL_VKEY_MASK;
  // A character typed without the menu-key modifier is judged only by swallow_char. Keys with no
  // ASCII part fall to the virtual-key test, so both filters refuse the arrows, Home and End.
  if (ascii != 0 && (eventData1 & VAL_MENUKEY_MODIFIER) == 0) return swallow_char(ascii) ? 1 : 0;
  switch (vkey) {
    case VAL_UP_ARROW_VKEY:
    case VAL_DOWN_ARROW_VKEY:
    case VAL_LEFT_ARROW_VKEY:
    case VAL_RIGHT_ARROW_VKEY:
    case VAL_HOME_VKEY:
    case VAL_END_VKEY:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

void WaitSub() { MessagePopup("Program Paused", "Click 'OK' to continue"); }

void WaitMessagePopup(int* panel, int* control, const char* title, const char* message, int show) {
  if (panel == nullptr || control == nullptr) return;
  // show == 0 removes the panel and sets *panel to 0 even when no panel was shown, so the next
  // show creates a fresh one.
  if (!show) {
    if (*panel > 0) DiscardPanel(*panel);
    *panel = 0;
    return;
  }
  // An existing panel only gets the new text; title is used only at creation.
  if (*panel > 0) {
    SetCtrlVal(*panel, *control, message ? message : "");
    return;
  }
  *panel = NewPanel(0, title ? title : "", VAL_AUTO_CENTER, VAL_AUTO_CENTER, 75, 300);
  // When panel or control creation fails, the handles keep the failure values and nothing is
  // displayed.
  if (*panel < 1) return;
  *control = NewCtrl(*panel, VAL_TEXT_MSG_STYLE, "", 30, 50);
  if (*control < 0) return;
  SetCtrlVal(*panel, *control, message ? message : "");
  SetPanelAttribute(*panel, kMessagePanelAttribute, -50);
  DisplayPanel(*panel);
}

int CVICALLBACK ForceAlphaNumeric(int /*panel*/, int /*control*/, int event, void* /*callbackData*/, int eventData1,
                                  int /*eventData2*/) {
  // std::ispunct refuses punctuation, so letters, digits and spaces pass.
  return filter_key(event, eventData1, [](int c) { return std::ispunct(c); });
}

int CVICALLBACK ForceNumeric(int /*panel*/, int /*control*/, int event, void* /*callbackData*/, int eventData1,
                             int /*eventData2*/) {
  // std::isalpha refuses letters only, so digits, spaces and punctuation such as '.' or '-' still
  // pass.
  return filter_key(event, eventData1, [](int c) { return std::isalpha(c); });
}

void GenerateSeed() {
  std::time_t t = now_seconds();
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[8];
  // Only the seconds field feeds the seed, so there are at most 62 seeds, and calls within the
  // same second repeat the sequence.
  std::strftime(text, sizeof text, "%S", &tm);
  std::srand(static_cast<unsigned>(std::atoi(text)));
}

namespace genutil {
std::string format_test_id(long long seconds, const char* identity, unsigned long clockCount) {
  // Counts above 1000 keep their remainder modulo 1000, so 2500 gives 500, while 1000 itself stays
  // 1000.
  unsigned long c = clockCount > 1000 ? clockCount % 1000 : clockCount;
  // Negative seconds are written as their magnitude, with no sign.
  unsigned long long t = seconds < 0 ? 0ULL - static_cast<unsigned long long>(seconds)
                                     : static_cast<unsigned long long>(seconds);
  char text[64];
  // %.10s keeps at most ten identity characters and %04lu pads the count to four digits: seconds
  // 12345, identity "ABC" and count 2500 give "12345.ABC0500".
  std::snprintf(text, sizeof text, "%llu.%.10s%04lu", t, identity ? identity : "", c);
  std::string id = text;
  // The result is cut to 25 characters so it fits the 26-character buffer that GenerateId fills.
  if (id.size() > kIdRoom - 1) id.resize(kIdRoom - 1);
  return id;
}
}  // namespace genutil

void GenerateId(char* buffer) {
  if (buffer == nullptr) return;
  const char* id = gettestsysid();
  // A missing identity has already raised gettestsysid's popups, and the buffer is left unchanged.
  if (id == nullptr) return;
  long long t = static_cast<long long>(now_seconds());
  // std::clock measures processor time used by the program, not wall time.
  unsigned long c = static_cast<unsigned long>(std::clock());
  platform::copy_text(buffer, kIdRoom, genutil::format_test_id(t, id, c));
}

char* GetGpibErrorCode(int code) {
  // Every call shares one static buffer, so text returned earlier changes at the next call.
  static char text[128];
  const char* s = "Unknown error code";
  switch (code) {
    case 0: s = "Operating system error. The system-specific error code is in ibcnt."; break;
    case 1: s = "Function requires GPIB-PC to be CIC."; break;
    case 2: s = "No listener on write function."; break;
    case 3: s = "GPIB-PC addressed incorrectly."; break;
    case 4: s = "Invalid function call argument."; break;
    case 5: s = "GPIB-PC not System Controller as required."; break;
    case 6: s = "I/O operation aborted."; break;
    case 7: s = "Non-existent GPIB-PC board."; break;
    case 8: s = "Virtual DMA device error."; break;
    case 10: s = "I/O started before previous operation completed."; break;
    case 11: s = "Unsupported feature."; break;
    case 12: s = "File system error."; break;
    case 14: s = "Command error during device call."; break;
    case 15: s = "Serial Poll status byte lost."; break;
    case 16: s = "SRQ stuck in on position."; break;
    case 20: s = "Device list error during a FindLstn or FindRQS call."; break;
    case 21: s = "Address or board is locked."; break;
    case 24: s = "The GPIB-ENET was already on-line."; break;
    case 200: s = "The GPIB library was not linked, Dummy functions were linked instead."; break;
    case 201: s = "Error loading GPIB-32.DLL. The MS Windows error code is in ibcnt."; break;
    case 203: s = "Unable to find the function in GPIB-32.DLL, The MS Windows error code is in ibcnt."; break;
    case 205: s = "Unable to find globals in GPIB-32.DLL. The MS Windows error code is in ibcnt."; break;
    case 206: s = "Not a National Instruments GPIB-32.DLL."; break;
    case 207: s = "Unable to acquire Mutex for loading DLL,The MS Windows error code is in ibcnt."; break;
    case 210: s = "Unable to register callback function with MS Windows."; break;
    case 211: s = "The callback table is full."; break;
    default: break;
  }
  platform::copy_text(text, sizeof text, s);
  return text;
}
