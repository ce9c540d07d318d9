#pragma once
// R7650_cal: program state, panel callbacks, status lines, and the band-plan and VVA tables.
#include <cstdint>
#include <cstdio>
#include <string>

#include "c_locale.h"
#include "userint.h"
#include "utility.h"

// Panels and the controls the code uses (R7650_customer_cal.uir).
constexpr int PANEL_STATUS = 8;       // main: status text box
constexpr int PANEL_VERBOSE = 9;      // main: verbose log switch
constexpr int PANEL_DEBUG = 10;       // main: trace switch
constexpr int PANEL_RF_OUT = 11;      // main: register 0 bit 0
constexpr int PANEL_EEPROM = 12;      // main: register 0 bit 1
constexpr int PANEL_REMOTE = 13;      // main: register 0 bit 2
constexpr int PANEL_CAL_EN = 14;      // main: register 0 bit 3
constexpr int PANEL_CALIBRATE = 15;   // main: Calibrate button
constexpr int PANEL_VERIFY = 16;      // main: Verify button
constexpr int PANEL_SETUP = 18;       // main: Setup button
constexpr int PANEL_INITALL = 19;     // main: Init All button
constexpr int SETUP_PM_TYPE = 2;      // setup: power-meter model ring (value = type code)
constexpr int SETUP_PM_ADDRESS = 3;   // setup: power-meter GPIB address
constexpr int SETUP_PWR_OFFSET = 7;   // setup: power offset, dB
constexpr int SETUP_COM_PORT = 10;    // setup: generator COM port
constexpr int VERIFY_BANDS = 2;       // verification: band check list

constexpr int MAX_CAL_BANDS = 22;
constexpr int MAX_MEAS_FREQS = 30;
constexpr int VVA_TABLE_SIZE = 16384;
constexpr int VVA_MAX_CODE = 16383;
constexpr int EEPROM_ROWS = 1024;     // the unit's EEPROM: rows of 128 bytes

// The verbose log as the station names it (a host path through platform::host_path).
constexpr const char* VERBOSE_LOG = "C:\\data\\verbose.txt";

struct CalParmRow {
  double spare_value1;
  double spare_value2;
  double eeprom_start_freq;  // MHz
  double eeprom_step_freq;   // MHz
  int eeprom_points;
  int eeprom_row;
  double meas_start_freq;    // MHz
  double meas_step_freq;     // MHz
  int meas_points;
  double extra_freq;         // MHz; 0: none
  std::uint16_t mindac;
};

// Program state
extern int panelmain;
extern int setuphandle;
extern int verhandle;
extern char rev[16];
extern int stopflag;
extern int verbose;
extern FILE* verfp;

// Band plan and VVA tables
extern CalParmRow caltable[MAX_CAL_BANDS];
extern int calbands;
extern std::uint16_t DacVal1DB[VVA_TABLE_SIZE];
extern std::uint16_t DacVal9DB[VVA_TABLE_SIZE];
extern std::uint16_t DacVal15DB[VVA_TABLE_SIZE];
extern int vva_vals;

// Register-0 switch ids, per unit
extern int gPanelRF_Out[2];
extern int gPanelEEPROM[2];
extern int gPanelRemote[2];
extern int gPanelCal_En[2];

// Appends a status line to the main panel and, while the verbose log is open, to the log.
void PrintSub(const char* text);

// Reads the band plan and the VVA table from the program directory; 0, or −1 after a popup.
int InitializeArrays();

extern "C" {
int CVICALLBACK CalibrateSynth(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK QuitCallbacks(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK Quit(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK UpdateDebug(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK Info(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK HideSetupPanel(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK InitAll(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK Verify(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK HideVerPanel(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK Ok_to_recal(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
}

namespace r7650 {
// InitializeArrays on the two files of another directory (tests).
int initialize_arrays_from(const std::string& dir);
// Trace lines: on the standard output while debug is on, in the verbose log while verbose is on
// and the log is open, or both.
void trace_console(const std::string& text);
void trace_log(const std::string& text);
void trace_both(const std::string& text);

// Appends to the verbose log while verbose is on and the log is open. A write that fails closes
// the log and says so in a popup naming the file as the station and the host see it.
void write_log(const std::string& text);
// The log was opened: its size so far is what a failed write leaves it at.
void log_opened();
// Closes the log when it is open (a close that loses its last lines says so).
void close_log();

// While one lives, a run is in progress: the controls that start a run or change the bench, and
// the setup panel's meter, address, power offset and COM port, are dimmed, and the callbacks
// refuse to start another run. Nested ones change nothing.
bool run_in_progress();
class RunInProgress {
 public:
  RunInProgress();
  ~RunInProgress();
  RunInProgress(const RunInProgress&) = delete;
  RunInProgress& operator=(const RunInProgress&) = delete;

 private:
  bool outer_;
};
}  // namespace r7650
