#pragma once
// The identification step the generator, BERT and counter share (internal).
#include <cstddef>
#include <string>

#include "instrument.h"

namespace fgen {

// Queries "*IDN?" into buf, copies the reply into idn (when given, `size` characters) and the
// trimmed model field into *model. Prints the generators' debug lines. 0, or -1 for a failed
// query.
int identify(ViSession handle, char* idn, std::size_t size, std::string* model);

}  // namespace fgen
