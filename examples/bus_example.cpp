// Identifies the instrument at GPIB address 22 and reads a value from it. Which instrument serves
// the address is the resource map's business (LIBGPIB_VISA_MAP): a real board, a LAN gateway or,
// here, a simulated multimeter from a device file.
#include <cstdio>
#include <cstring>

#include "gpib_bus.h"
#include "instrument.h"

int main() {
  ViSession dmm = 0;
  int com = 0;
  if (OpenVisaInstr(IO_TYPE_GPIB, 22, "", "", "", &com, &dmm) != 0) return 1;
  if (QueryIdn(dmm, "bus_example:") != 0) return 1;
  char reply[300];
  if (GpibQuery(dmm, "bus_example:", "MEAS:VOLT:DC?", reply, sizeof reply) != 0) return 1;
  double volts = 0.0;
  if (std::sscanf(reply, "%lf", &volts) != 1) return 1;
  buf[std::strcspn(buf, "\n")] = '\0';
  std::printf("IDN: %s\nmodel: %s\nvoltage: %.3f V\n", buf, model_string, volts);
  CloseVisaHandle(&dmm);
  return 0;
}
