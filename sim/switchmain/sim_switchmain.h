#pragma once
// Simulated relay mainframes that keep the state of every relay of their cards and report the
// card in each slot.
//   "hp3488a"  HP 3488A: "ID?" -> "HP3488A"; "CTYPE n" -> the card's description ("44471 GENERAL
//              PURPOSE RELAY", "00000 NO CARD INSTALLED"); "CRESET n" opens the slot's relays;
//              "OPEN scc" / "CLOSE scc" (slot digit and two channel digits, 00..09 on a 44471);
//              "VIEW scc" -> "OPEN   1" or "CLOSED 0". Slots 1..5.
//   "kt7001"   Keithley 7001: "*IDN?"; ":CONFigure:SLOT<n>:CTYPe?" -> "C7011" or "NONE";
//              ":OPEN (@s!c,...)", ":CLOSe (@s!c,...)", ":OPEN ALL", ":CLOSe:STATe?". Slots 1..2,
//              channels 1..40 of a C7011.
//   "ag34970a" Agilent 34970A: "*IDN?"; "SYSTem:CTYPe? s00" -> "HEWLETT-PACKARD,34901A,0,1.0"
//              or "0,0,0,0"; "[ROUTe:]OPEN" / "[ROUTe:]CLOSe" with (@scc,...) lists; it also takes
//              the 7001's (@s!c) addresses. Slots 1..3, channels 1..22 of a 34901A.
// The 7001 and 34970A read SCPI through the SCPI core (sim/core/scpi_core.h): the common
// commands, SYST:ERR?, "[ROUTe:]CLOSe? (@list)" and "OPEN? (@list)" (1 for each relay so).
// A command or address it does not take is kept in unknown_commands() (and queues an error).
// Options: slot1=CARD ... (CARD "none" for an empty slot).
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scpi_core.h"
#include "stand_in.h"

namespace sim::switchmain {

enum class Mainframe { hp3488a, kt7001, ag34970a };

class RelayMainframe : public sim::LineInstrument {
 public:
  RelayMainframe(Mainframe kind, std::map<int, std::string> cards);

  std::set<std::pair<int, int>> closed() const;  // (slot, channel) of every closed relay
  int card_resets(int slot) const;
  std::vector<std::string> unknown_commands() const;

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  std::optional<std::string> hp3488(const std::string& line);
  void define_grammar();
  bool relay(int slot, int channel, bool close);
  bool channel_list(const std::string& list, std::vector<std::pair<int, int>>* out) const;
  int max_slot() const;
  int channels(int slot) const;
  void unknown(const std::string& line);

  const Mainframe kind_;
  const std::map<int, std::string> cards_;
  mutable std::mutex m_;
  std::set<std::pair<int, int>> closed_;
  std::map<int, int> resets_;
  std::vector<std::string> unknown_;
  std::vector<std::string> errors_;  // the 3488's
  scpi::Interpreter scpi_;           // the SCPI mainframes'
};

void register_devices();
RelayMainframe* mainframe_of(sim::Instrument* instrument);

}  // namespace sim::switchmain
