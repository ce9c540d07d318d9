#pragma once
// The switch mainframes as data: slots, relay and card commands, and identification rules.
#include <cstddef>

namespace switchmain {

struct Mainframe {
  int type;
  int max_slot;             // slots 1..max_slot
  const char* open_fmt;     // slot, channel; nullptr: no form
  const char* close_fmt;
  const char* open_all;     // nullptr: no form; "": nothing to send
  // Identification: the query, where the model text lies and what it must read.
  const char* id_query;
  bool id_model_field;      // the reply's second field, trimmed (else the raw reply)
  std::size_t id_at, id_length;
  const char* id_text;
  const char* id_title;
  const char* id_popup;
  // Card check: the query (slot), whether the second field is compared, how many characters.
  const char* card_query;
  bool card_model_field;
  std::size_t card_chars;
};

// nullptr for 0 and every code the driver does not know.
const Mainframe* find_mainframe(int type);
// The 3488 row: ResetCard and the 44471 operations speak its syntax whatever the type.
const Mainframe& relay_card_44471();
constexpr const char* kResetCard = "CRESET %d";

}  // namespace switchmain
