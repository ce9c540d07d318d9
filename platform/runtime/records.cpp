/*
 * A single process-wide atomic flag that keep_records sets and records_kept reads, with relaxed
 * ordering.
 */
#include "records.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<bool> kept{false};
}  // namespace

void keep_records(bool on) { kept.store(on, std::memory_order_relaxed); }
bool records_kept() { return kept.load(std::memory_order_relaxed); }

}  // namespace platform
