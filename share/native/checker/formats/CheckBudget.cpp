/*
 * Byte and entry spending share one path, spend, which charges a counter, compares it with its
 * limit and now and then looks at the clock. The first refusal stores its text in stopped, which
 * doubles as the flag that fails all later spending of either kind. ReaderSpending turns that
 * false into an exception.
 */
#include "checker/formats/CheckBudget.h"

#include <limits>

namespace {

// How many spends go by between two looks at the clock: a spend is a few nanoseconds, a look
// at the clock some tens, and no reader spends for long without spending again.
const unsigned spendsPerLookAtTheClock = 64;

// Sticks at the maximum instead of wrapping, since a wrapped counter would look almost unspent.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

} // namespace

CheckBudget::CheckBudget(uint64_t bytes, uint64_t entries, Clock::time_point deadline)
    : maxBytes(bytes), maxEntryCount(entries), deadline(deadline) {}

uint64_t CheckBudget::bytesFor(uint64_t allocated) {
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    // Dividing first tests for overflow without causing it; 1 MiB allocated gives 8 MiB plus the
    // spare 256 MiB.
    const uint64_t scaled =
        allocated > most / bytesPerAllocatedByte ? most : allocated * bytesPerAllocatedByte;
    return saturatingAdd(scaled, spareBytes);
}

CheckBudget CheckBudget::unlimited() {
    return CheckBudget(std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max(),
                       Clock::time_point::max());
}

bool CheckBudget::spendBytes(uint64_t n, const char* reader, const std::string& where) {
    return spend(bytesUsed, maxBytes, n, reader, where, "has read and hashed the",
                 "bytes it reads of this bundle at the most");
}

bool CheckBudget::spendEntries(uint64_t n, const char* reader, const std::string& where) {
    return spend(entriesUsed, maxEntryCount, n, reader, where, "has visited the",
                 "entries it visits at the most");
}

bool CheckBudget::spend(uint64_t& used, uint64_t most, uint64_t n, const char* reader,
                        const std::string& where, const char* done, const char* what) {
    // Returning before any charge keeps the first refusal's text from being overwritten.
    if (spent()) {
        return false;
    }
    // Charged before the comparison, so a refused amount still counts as spent. Reaching the limit
    // exactly is allowed, which is why an unlimited budget's saturated counter never refuses.
    used = saturatingAdd(used, n);
    if (used > most) {
        return refuse(reader, where,
                      std::string("the check ") + done + " " + std::to_string(most) + " " + what);
    }
    return !pastDeadline() || refuse(reader, where, "the check reached its time limit");
}

bool CheckBudget::refuse(const char* reader, const std::string& where, const std::string& why) {
    stopped = std::string("what ") + reader + " had left to read at " + where +
              ", and everything after it: " + why;
    return false;
}

bool CheckBudget::pastDeadline() {
    // The first 63 spends skip the clock and the 64th reads it, so a deadline can be noticed up to
    // 63 spends late.
    if (++spendsSinceClock < spendsPerLookAtTheClock) {
        return false;
    }
    spendsSinceClock = 0;
    return Clock::now() >= deadline;
}

void ReaderSpending::entries(uint64_t n) const {
    if (!budget.spendEntries(n, reader, where)) {
        throw Refused();
    }
}

void ReaderSpending::bytes(uint64_t n) const {
    if (!budget.spendBytes(n, reader, where)) {
        throw Refused();
    }
}
