// The check's one way into the files it reads: every reader of the check opens, reads, hashes
// and lists files here, spending from the check's one budget, so that what the check reads is
// bounded by the bundle's own size and no reader reaches what it should not. Two ways of
// resolving a path, named by the caller: as the launcher sees the bundle, links followed
// wherever they lead (a development bundle's runtime may be a link to a JDK elsewhere, and the
// check must see what the launcher would start); and as signing sees it, from the bundle's root
// one component at a time with no link followed, so that a link is judged as a link and
// nothing outside the bundle is read. The launcher's own units that the check runs keep their
// own bounded readers (FileReader).
#ifndef KELVOR_CHECKER_FORMATS_BUNDLEFILES_H
#define KELVOR_CHECKER_FORMATS_BUNDLEFILES_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "checker/formats/CheckBudget.h"
#include "common/Descriptor.h"

class BundleFiles {
public:
    enum class Resolve {
        AS_LAUNCHER, // links followed, also out of the bundle
        AS_SIGNED    // inside the bundle only, no link followed on the way or at the end
    };

    // Why a file could not be had.
    struct Failure {
        enum Kind {
            NOT_FOUND,    // nothing of that name
            NOT_REGULAR,  // a directory, a FIFO, a device, ...
            THROUGH_LINK, // signed: a symbolic link on the way or at the end
            OUTSIDE,      // signed: the path does not lie inside the bundle
            TOO_LARGE,    // more than the reader's bound
            UNREADABLE,   // a call failed
            BUDGET_SPENT  // the check's budget ran out first
        };
        Kind kind;
        // Why: "open(<path>) failed. Error: ...", "<path> is a symbolic link", "Not a regular
        // file", ...
        std::string text;
    };

    // A read file's bytes, or why it could not be read.
    struct Bytes {
        std::string bytes;
        std::optional<Failure> failure;
    };

    // An open regular file, owned by the holder: its descriptor, its size and the bytes it
    // occupies on disk.
    struct OpenFile {
        Descriptor descriptor;
        uint64_t size = 0;
        uint64_t allocated = 0;
    };

    // One entry of a listed directory, as the directory holds it: a link is a link.
    struct Entry {
        enum Type { REGULAR, DIRECTORY, LINK, OTHER };
        std::string name;
        Type type;
    };

    // `bundle` is the canonical directory of the application bundle (the one that holds
    // Contents), empty when the checked launcher lies in none: then nothing resolves as signed.
    // Reads spend from `budget`, which must outlive this object.
    BundleFiles(std::string bundle, CheckBudget& budget);

    const std::string& bundle() const { return root; }
    CheckBudget& budget() const { return spending; }

    // Opens the regular file at `path` (absolute) as `how` says, without waiting on a FIFO.
    // Spends one entry as `reader`. Never throws but std::bad_alloc.
    std::optional<OpenFile> open(const std::string& path, Resolve how, const char* reader,
                                 std::optional<Failure>& failure) const;

    // The whole file, if it holds at most `maxBytes`, spending what it reads as `reader`.
    Bytes readWhole(const std::string& path, Resolve how, uint64_t maxBytes,
                    const char* reader) const;
    // Its first `length` bytes, or fewer when it is shorter.
    Bytes readStart(const std::string& path, Resolve how, uint64_t length,
                    const char* reader) const;
    // Hands `consume` the whole file in order, in chunks of at most 1 MiB, spending each chunk
    // as `reader` before it is read: for hashing what need not be held. Nothing on success.
    std::optional<Failure>
    readChunks(const std::string& path, Resolve how, const char* reader,
               const std::function<void(const char* data, size_t size)>& consume) const;

    // The entries of the directory at `path` in name order, "." and ".." aside, each spent as
    // an entry as `reader`: as many as the budget allows. Nothing when it is no directory or
    // cannot be read (a link to one, as signed).
    std::optional<std::vector<Entry>> list(const std::string& path, Resolve how,
                                           const char* reader) const;

    // What lies at `path` inside the bundle, looked at as signed, spent as an entry as
    // `reader`: nothing, with the reason, when nothing does, the way there runs through a link
    // or the path lies outside the bundle.
    std::optional<Entry::Type> typeAsSigned(const std::string& path, const char* reader,
                                            std::optional<Failure>& failure) const;

    // The target of the symbolic link at `path` inside the bundle, read without following
    // anything; nothing when it is no link or lies on a way through one.
    std::optional<std::string> linkTarget(const std::string& path, const char* reader) const;

    // What the bundle's files occupy on disk (allocated blocks, so that a sparse file's
    // apparent size does not count), walked as signed and spending an entry each as "the walk
    // that measures the bundle": for the budget itself, before anything is read.
    static uint64_t allocatedBytes(const std::string& bundle, CheckBudget& budget);

private:
    Bytes readUpTo(const std::string& path, Resolve how, uint64_t length, bool whole,
                   const char* reader) const;
    std::optional<Failure>
    readOpen(const OpenFile& file, const std::string& path, const char* reader, uint64_t wanted,
             const std::function<void(const char* data, size_t size)>& consume) const;
    static Failure tooLarge(uint64_t maxBytes);

    std::string root;
    CheckBudget& spending;
};

#endif // KELVOR_CHECKER_FORMATS_BUNDLEFILES_H
