/*
 * Maps GpibQuery's status onto the library's 0 or -1 rule.
 */
#include "scpi_opc.h"

#include "instrument.h"

int ScpiOpComplete(ViSession session) {
  return GpibQuery(session, func_name, "*OPC?", buf, sizeof buf) != 0 ? -1 : 0;
}
