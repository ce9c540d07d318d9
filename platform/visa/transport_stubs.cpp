/*
 * Openers for usbtmc and gpib that give no transport, only VI_ERROR_NSUP_OPER and a detail text.
 */
#include "transport.h"
namespace platform::visa {
Opened open_usbtmc(const Resource&, const Target&, const IoSettings&) { return {nullptr, VI_ERROR_NSUP_OPER, "not built yet"}; }
Opened open_gpib(const Resource&, const Target&, const IoSettings&) { return {nullptr, VI_ERROR_NSUP_OPER, "not built yet"}; }
}
