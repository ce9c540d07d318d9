// Program state, panel callbacks and status lines of R7650_cal.
#include "R7650_customer_cal.h"


#include "gpib_bus.h"
#include "utility.h"

int panelmain = 0;
int setuphandle = 0;
int verhandle = 0;
char rev[16] = "";
int stopflag = 0;
int verbose = 0;
FILE* verfp = nullptr;

namespace r7650 {


void trace_console(const std::string& text) {
  if (debug) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

void trace_log(const std::string& text) {
  if (verbose && verfp) {
    std::fwrite(text.data(), 1, text.size(), verfp);
    std::fflush(verfp);
  }
}

void trace_both(const std::string& text) {
  trace_console(text);
  trace_log(text);
}

}  // namespace r7650

void PrintSub(const char* text) {
  SetCtrlVal(panelmain, PANEL_STATUS, text);
  if (verbose && verfp) {
    std::fprintf(verfp, "%s", text);
    std::fflush(verfp);
  }
}

extern "C" {

int CVICALLBACK QuitCallbacks(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) stopflag = 1;
  return 0;
}

int CVICALLBACK Quit(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) QuitUserInterface(0);
  return 0;
}

int CVICALLBACK UpdateDebug(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) {
    GetCtrlVal(panelmain, PANEL_DEBUG, &debug);
    GetCtrlVal(panelmain, PANEL_VERBOSE, &verbose);
  }
  return 0;
}

int CVICALLBACK Info(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) DisplayPanel(setuphandle);
  return 0;
}

int CVICALLBACK HideSetupPanel(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) HidePanel(setuphandle);
  return 0;
}

}  // extern "C"
