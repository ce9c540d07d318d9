// QRX-R7600 Calibrate: calibrates an R7600 USB synthesizer against a GPIB power meter.
#include <cstdio>
#include <string>

#include "FTDIPanel.h"
#include "FTDI_Play.h"
#include "PrintSub.h"
#include "options.h"

int main(int /*argc*/, char* argv[]) {
  if (InitCVIRTEEx(0, argv, 0) == 0) return -1;
  if ((panelmain = LoadPanel(0, "QRX-R7600 Calibrate.uir", 1)) < 0) return -1;
  if ((setuphandle = LoadPanel(0, "QRX-R7600 Calibrate.uir", 2)) < 0) return -1;
  std::snprintf(rev, sizeof rev, "%s", "1.1.0");
  std::snprintf(buf, sizeof buf, "QRX-R7600 Calibration - %s", rev);
  SetPanelAttribute(panelmain, ATTR_TITLE, buf);
  // A setting that cannot describe a unit is refused before anything is done.
  std::string why;
  if (!R7600UsbProductIdValid(&why)) {
    MessagePopup("Error", why.c_str());
    return -1;
  }
  for (int i = 0; i < CAL_LEVELS; ++i) {
    power_range[i] = 0.5 * i - 21.5;
    power_addr[i] = i;
  }
  DisplayPanel(panelmain);
  RunUserInterface();
  DiscardPanel(panelmain);
  CloseDevice();
  return platform::exit_status();
}
