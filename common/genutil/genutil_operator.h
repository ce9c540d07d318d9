#pragma once
// Operator popups, keypress filters, seeding, test identifiers and GPIB error texts of the
// station utilities.
#include <string>

#include "userint.h"

// "Program Paused" until the operator clicks OK.
void WaitSub();

// A message panel that a long operation shows, updates and removes. The caller keeps the panel
// and control handles (panel 0: none shown) and passes their addresses on every call.
//   show != 0, no panel: creates and shows the panel with the message;
//   show != 0, a panel:  sets the new message;
//   show == 0:           discards the panel and sets *panel to 0.
void WaitMessagePopup(int* panel, int* control, const char* title, const char* message, int show);

// Control callbacks for text controls: on EVENT_KEYPRESS they return 1 to swallow the key.
// ForceAlphaNumeric swallows punctuation, ForceNumeric letters; both swallow the arrow keys,
// Home and End. Characters typed with Ctrl pass.
int CVICALLBACK ForceAlphaNumeric(int panel, int control, int event, void* callbackData, int eventData1,
                                  int eventData2);
int CVICALLBACK ForceNumeric(int panel, int control, int event, void* callbackData, int eventData1,
                             int eventData2);

// Seeds srand with the seconds (0..61) of the local time.
void GenerateSeed();

// "%d.%s%04d": seconds since 1970, the test-system identity and a processor-clock count
// (0..1000) into buffer, which has room for at least 26 characters. Leaves the buffer as it was
// when the identity cannot be found (after its popups).
void GenerateId(char* buffer);

// The text of a GPIB driver error code, "Unknown error code" for others. A static text,
// overwritten by the next call.
char* GetGpibErrorCode(int code);

namespace genutil {
// The identifier from its parts: the clock count above 1000 is taken modulo 1000; cut to 25
// characters.
std::string format_test_id(long long seconds, const char* identity, unsigned long clockCount);
}  // namespace genutil
