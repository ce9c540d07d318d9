// Program state, panel callbacks and status lines of R7650_cal.
#include "R7650_customer_cal.h"
#include "cal_run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "gpib_bus.h"
#include "paths.h"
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

void trace_log(const std::string& text) { write_log(text); }

namespace {
// The popup of a failed log write: the file as the station names it and as the host has it.
void log_lost(int why, const char* what_is_lost) {
  MessagePopup("Error", StrPrintfC("WriteVerboseLog: could not write '%s' ('%s': %s); %s\n", VERBOSE_LOG,
                                   platform::host_path(VERBOSE_LOG).c_str(), StrErrorC(why).c_str(), what_is_lost)
                            .c_str());
}
}  // namespace

namespace {
long g_log_end = -1;  // the log's size after its last whole write
}  // namespace

void log_opened() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(platform::host_path(VERBOSE_LOG), ec);
  g_log_end = ec ? -1 : static_cast<long>(size);
}

void write_log(const std::string& text) {
  if (!verbose || !verfp) return;
  const bool written = std::fwrite(text.data(), 1, text.size(), verfp) == text.size();
  if (std::fflush(verfp) == 0 && written) {
    g_log_end = std::ftell(verfp);
    return;
  }
  const int why = errno;
  std::fclose(verfp);
  verfp = nullptr;
  // The log keeps whole lines: what part of this one went in comes out again.
  std::error_code ec;
  if (g_log_end >= 0) std::filesystem::resize_file(platform::host_path(VERBOSE_LOG), static_cast<std::uintmax_t>(g_log_end), ec);
  // Nothing more goes to the log: one popup, not one for every line after it.
  log_lost(why, "the log is closed, the lines after this are not in it");
}

void close_log() {
  if (!verfp) return;
  FILE* f = verfp;
  verfp = nullptr;
  if (std::fclose(f) != 0) log_lost(errno, "its last lines are lost");
}

namespace {
bool g_running = false;
// The controls that start a run or change the bench, and the set-up a run reads as it goes.
constexpr int kRunControls[] = {PANEL_CALIBRATE, PANEL_VERIFY, PANEL_SETUP, PANEL_INITALL};
constexpr int kSetupControls[] = {SETUP_PM_TYPE, SETUP_PM_ADDRESS, SETUP_PWR_OFFSET, SETUP_COM_PORT};

void dim_run_controls(int dimmed) {
  for (int c : kRunControls) SetCtrlAttribute(panelmain, c, ATTR_DIMMED, dimmed);
  for (int c : kSetupControls) SetCtrlAttribute(setuphandle, c, ATTR_DIMMED, dimmed);
}
}  // namespace

bool run_in_progress() { return g_running; }

RunInProgress::RunInProgress() : outer_(g_running) {
  g_running = true;
  if (!outer_) dim_run_controls(1);
}

// Every run, stop and fault ends with the switches showing what the unit was last sent.
RunInProgress::~RunInProgress() {
  if (outer_) return;
  g_running = false;
  ShowSentControl(0);
  dim_run_controls(0);
}

void trace_both(const std::string& text) {
  trace_console(text);
  trace_log(text);
}

}  // namespace r7650

void PrintSub(const char* text) {
  SetCtrlVal(panelmain, PANEL_STATUS, text);
  r7650::write_log(text);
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
  if (event == EVENT_COMMIT && !r7650::run_in_progress()) DisplayPanel(setuphandle);
  return 0;
}

int CVICALLBACK HideSetupPanel(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) HidePanel(setuphandle);
  return 0;
}

}  // extern "C"
