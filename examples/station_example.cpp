// A station program's start: one include, then the power meter at GPIB address 13 identified and
// its sensor's limits read. Which instrument serves the address is the resource map's business
// (LIBGPIB_VISA_MAP).
#include "libgpib_visa.h"

#include <cstdio>

int main() {
  PowerMeterInstrument pm{};
  pm.type = 4418;
  pm.address = 13;
  if (InitPowerMeter(&pm) != 0) return 1;
  std::printf("sensor: %s\nrange: %.1f to %.1f dBm, %.0f to %.0f MHz\n", pm.sensor[0], pm.pmin[1], pm.pmax[1],
              pm.fmin[1], pm.fmax[1]);
  ClosePowerMeterHandle(&pm);
  return 0;
}
