// The command lines of sim_server and r7600_sim_server (sim/server/server_options.h,
// sim/r7600/server/r7600_options.h): the input's lines are the arguments. Whatever they are, a
// line that is read gives options the program can act on, and one that is not gives a reason;
// and the catalog's account of a refused device target never fails.
#include <string>
#include <vector>

#include "bench.h"
#include "catalog.h"
#include "fuzz_support.h"
#include "r7600_options.h"
#include "server_options.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  std::string why;
  if (!sim::catalog::register_all(&why)) fuzz::fail(why);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t k = 0;
  while (k <= text.size()) {
    const std::size_t e = text.find('\n', k);
    args.push_back(text.substr(k, e == std::string::npos ? std::string::npos : e - k));
    if (e == std::string::npos) break;
    k = e + 1;
  }
  sim::server::Options o;
  std::string why;
  if (sim::server::parse_options(args, &o, &why)) {
    if (!why.empty()) fuzz::fail("read, with a reason");
    if (!o.help && !o.list) {
      if (o.device.empty()) fuzz::fail("no device, yet read");
      if ((o.tcp >= 0) == o.pty) fuzz::fail("not one of --tcp and --pty, yet read");
      if (o.tcp > 65535) fuzz::fail("a port past 65535");
      // A device that is no stand-in (or that refuses its options) is said in a line.
      if (o.device.size() < 200 && sim::catalog::explain_refusal(o.device, "refused").empty())
        fuzz::fail("an empty account of a refusal");
      sim::bench().reset();  // the stand-ins it tried go

    }
  } else if (why.empty()) {
    fuzz::fail("not read, and no reason");
  }
  sim::r7600::ServerOptions r;
  why.clear();
  if (sim::r7600::parse_server_options(args, &r, &why)) {
    if (r.port < 0 || r.port > 65535 || !(r.seconds >= 0)) fuzz::fail("an r7600 option out of its range, yet read");
    if (r.ack != "normal" && r.ack != "missing" && r.ack != "wrong") fuzz::fail("an unknown acknowledge, yet read");
  } else if (why.empty()) {
    fuzz::fail("an r7600 line not read, and no reason");
  }
  return 0;
}
