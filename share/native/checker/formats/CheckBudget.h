// What one run of the check may spend on what it reads, whatever the bundle holds: bytes read
// or hashed, entries visited (files, JAR entries, slices, seal entries, ...) and wall-clock
// time. Every reader of the check spends from the one budget it is handed, so that a reader
// written later is bounded without a limit of its own. Once spent it stays spent: the readers
// stop where they are, the check says which one stopped and where, and its verdict is
// incomplete.
#ifndef KELVOR_CHECKER_FORMATS_CHECKBUDGET_H
#define KELVOR_CHECKER_FORMATS_CHECKBUDGET_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class CheckBudget {
public:
    using Clock = std::chrono::steady_clock;

    // The bytes a check may read and hash: this many times what the bundle's files occupy on
    // disk, plus spareBytes. Measured on the test bundles and the demo, no real bundle comes
    // near it: their checks read and hash at most about 3 times what their files occupy.
    static constexpr uint64_t bytesPerAllocatedByte = 8;
    static constexpr uint64_t spareBytes = uint64_t(256) << 20;
    // Entries a check visits at the most, the walk that measures the bundle among them.
    static constexpr uint64_t maxEntries = 1000000;

    // `bytes` bytes and `entries` entries, until `deadline`.
    CheckBudget(uint64_t bytes, uint64_t entries, Clock::time_point deadline);
    // The bytes that files occupying `allocated` bytes on disk allow a check.
    static uint64_t bytesFor(uint64_t allocated);
    // As much as a reader could ever use, for readers run outside a check.
    static CheckBudget unlimited();

    // Spends `n` bytes that `reader` (e.g. "the Mach-O reader") reads or hashes at `where` (a
    // path). Returns false once the bytes, the entries or the time are spent, and from then on
    // always; the first refusal records who stopped and where. Throws only std::bad_alloc.
    bool spendBytes(uint64_t n, const char* reader, const std::string& where);
    // The same for `n` entries visited.
    bool spendEntries(uint64_t n, const char* reader, const std::string& where);

    // Lowers the bytes to `bytes`: for the bound measured after the budget's first entries
    // went into the measuring.
    void limitBytes(uint64_t bytes) { maxBytes = bytes; }

    // Whether anything refused: the readers that come later read nothing.
    bool spent() const { return stopped.has_value(); }
    // Why and where the budget ran out, as the check's note says it: "<what was not read>:
    // <what ran out>"; nothing while it has not.
    const std::optional<std::string>& stop() const { return stopped; }

    uint64_t bytesSpent() const { return bytesUsed; }
    uint64_t entriesSpent() const { return entriesUsed; }

private:
    // Adds `n` to `used`, refusing past `most` ("the check <done> <most> <what>") or past the
    // deadline.
    bool spend(uint64_t& used, uint64_t most, uint64_t n, const char* reader,
               const std::string& where, const char* done, const char* what);
    bool refuse(const char* reader, const std::string& where, const std::string& why);
    // Whether the deadline has passed, which it asks the clock only now and then.
    bool pastDeadline();

    uint64_t maxBytes;
    uint64_t maxEntryCount;
    Clock::time_point deadline;
    uint64_t bytesUsed = 0;
    uint64_t entriesUsed = 0;
    unsigned spendsSinceClock = 0;
    std::optional<std::string> stopped;
};

// One reader's spending on one file, for readers of bytes already in memory that stop by
// unwinding: the reader and the file are named once, and a refusal throws Refused, which the
// reader catches where it returns what it has read so far.
class ReaderSpending {
public:
    struct Refused {};

    // `reader` and `where` as CheckBudget::spendBytes takes them; `budget` must outlive this.
    ReaderSpending(CheckBudget& budget, const char* reader, std::string where)
        : budget(budget), reader(reader), where(std::move(where)) {}

    // Spends `n` entries visited or bytes hashed. Throws Refused when the budget refuses.
    void entries(uint64_t n) const;
    void bytes(uint64_t n) const;

private:
    CheckBudget& budget;
    const char* reader;
    std::string where;
};

#endif // KELVOR_CHECKER_FORMATS_CHECKBUDGET_H
