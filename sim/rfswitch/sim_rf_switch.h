#pragma once
// A simulated 11713-family switch driver: it takes the native form ("A" closes and "B" opens
// the relays whose digits follow: "B1234A1", "A0;B1;...") and SCPI route lists
// ("ROUTe:CLOSe (@201,203)", "ROUT:OPEN (@100:109)", "ROUT:CLOS? (@201)"), and keeps the state
// of its two banks of ten relays (channels 100-109 and 200-209). The native relay digits drive
// bank 2. What is not native goes through the SCPI core (sim/core/scpi_core.h): the route lists,
// the common commands, SYST:ERR?. A command it cannot read changes nothing and is kept in
// unknown_commands() (with its error queued).
//
// Kinds registered by register_devices(): "11713c" and "rfswitch".
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "scpi_core.h"
#include "stand_in.h"

namespace sim::rfswitch {

class SwitchDriver : public sim::LineInstrument {
 public:
  SwitchDriver();

  bool closed(int relay, int bank = 2) const;  // relays 0 to 9, banks 1 and 2
  std::vector<int> closed_relays(int bank = 2) const;
  // Bank 2 as the driver's relay word: bit 9 relay 0, bits 0 to 8 relays 1 to 9.
  int relay_word() const;
  std::vector<std::string> unknown_commands() const;

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  bool native(const std::string& cmd);

  mutable std::mutex m_;
  std::array<std::array<bool, 10>, 2> closed_{};
  scpi::Interpreter scpi_;
};

void register_devices();
SwitchDriver* switch_of(sim::Instrument* instrument);

}  // namespace sim::rfswitch
