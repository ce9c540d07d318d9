// R7650_cal: calibrates an R7650 signal generator against a GPIB power meter.
#include <cstdlib>

#include "R7650_customer_cal.h"
#include "cal_run.h"
#include "gpib_bus.h"
#include "options.h"

int main(int /*argc*/, char* argv[]) {
  if (InitCVIRTEEx(0, argv, 0) == 0) return -1;
  if ((panelmain = LoadPanel(0, "R7650_customer_cal.uir", 1)) < 0) return -1;
  if ((setuphandle = LoadPanel(0, "R7650_customer_cal.uir", 2)) < 0) return -1;
  if ((verhandle = LoadPanel(0, "R7650_customer_cal.uir", 3)) < 0) return -1;
  std::snprintf(rev, sizeof rev, "%s", "1.1.0");
  std::snprintf(buf, sizeof buf, "R7650 Calibration - %s", rev);
  SetPanelAttribute(panelmain, ATTR_TITLE, buf);
  if (InitializeArrays() < 0) {
    MessagePopup("Error", "Could not initialize parameter arrays");
    std::exit(-1);
  }
  DisplayPanel(panelmain);
  RunUserInterface();
  DiscardPanel(panelmain);
  // Headless, a station script reads the verdict of the last calibration or verification here.
  int status = platform::exit_status();
  if (status == 0 && platform::options().headless && r7650::last_verdict() == r7650::Verdict::failed) status = 1;
  return status;
}
