/*
 * Opens, reads, lists and measures files of a bundle through POSIX calls, charging a shared budget
 * as it goes. A path is resolved in one of two ways: as signed, one component at a time from the
 * bundle's root and through no symbolic link below it, or as the system resolves it. Reads pass
 * through open, which accepts regular files only, and then readOpen, which hands out chunks until
 * the end, a bound, an error or a spent budget. Where a caller can learn the reason for a failure,
 * it gets it as a Failure; listing, link targets and measuring give nothing, or less, instead.
 */
#include "checker/formats/BundleFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/FailedCall.h"
#include "common/FileReader.h"
#include "common/FileUtils.h"

namespace {

using Failure = BundleFiles::Failure;

const size_t chunkSize = size_t(1) << 20;
// Directory levels below the bundle that the measuring walk enters, as the distribution walk.
const unsigned maxDepth = 64;
const char* const measuring = "the walk that measures the bundle";

// Reads errno, so no other call may come between the one that failed and this. ENOTDIR counts as
// not found because a path that goes through a plain file names nothing.
Failure failed(const char* call, const std::string& path) {
    const FailedCall last = FailedCall::now(call);
    const bool missing = last.error == ENOENT || last.error == ENOTDIR;
    return Failure{missing ? Failure::NOT_FOUND : Failure::UNREADABLE, last.message(path)};
}

Failure budgetSpent() {
    return Failure{Failure::BUDGET_SPENT, "the check's budget is spent"};
}

// The components of `path` below the directory `root`, or nothing when `path` is not below it
// or goes up with "..".
std::optional<std::vector<std::string>> componentsBelow(const std::string& root,
                                                        const std::string& path) {
    // The slash at the end keeps a sibling out: for the root "/a/App" the prefix is "/a/App/",
    // which "/a/App2/x" does not start with. The root's own path without a slash fails the test
    // too.
    const std::string prefix = FileUtils::removeTrailingSlash(root) + "/";
    if (root.empty() || path.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> components;
    size_t at = prefix.size();
    while (at <= path.size()) {
        // Without a further slash, find gives npos and min turns it into the path's size, so the
        // last component ends there and the next `at` ends the loop. Below "/a/App", the path
        // "/a/App/x//./y" gives "x" and "y".
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string component = path.substr(at, end - at);
        // The check is on the text alone, so "x/../y" is refused too, although it would stay below
        // the root.
        if (component == "..") {
            return std::nullopt;
        }
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        at = end + 1;
    }
    return components;
}

// Why opening `name` in `dir` with O_NOFOLLOW failed: a link is a link, whatever errno said.
Failure noFollowFailure(int dir, const std::string& name, const std::string& shown,
                        const char* call) {
    // fstatat may overwrite errno, so the first call's error is kept and put back for failed(). On
    // Linux, O_NOFOLLOW with O_DIRECTORY gives ENOTDIR for a link, which failed() would take for a
    // missing file.
    const int error = errno;
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return Failure{Failure::THROUGH_LINK, shown + " is a symbolic link"};
    }
    errno = error;
    return failed(call, shown);
}

// The directory that holds the last component of `path`, opened as signed from the bundle's
// root, with that component's name; or why not.
struct Parent {
    // Kept open so that the caller's last call works relative to this very directory, even if its
    // path is renamed or replaced meanwhile.
    Descriptor dir;
    std::string name;
};

std::optional<Parent> openParentAsSigned(const std::string& root, const std::string& path,
                                         std::optional<Failure>& failure) {
    const std::optional<std::vector<std::string>> components = componentsBelow(root, path);
    // An empty list is the root itself, which has no parent inside the bundle; list() handles that
    // case before it comes here.
    if (!components || components->empty()) {
        failure = Failure{Failure::OUTSIDE, path + " lies outside the bundle"};
        return std::nullopt;
    }
    // Opened without O_NOFOLLOW: the bundle itself may be reached through a link, and only what
    // lies below it may not.
    Descriptor dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.isOpen()) {
        failure = failed("open", root);
        return std::nullopt;
    }
    std::string shown = FileUtils::removeTrailingSlash(root);
    // Stops before the last component, which is left to the caller. For "x/y/z" it opens x, then y
    // inside x, and returns y's descriptor with the name "z".
    for (size_t i = 0; i + 1 < components->size(); ++i) {
        const std::string& component = (*components)[i];
        shown += "/" + component;
        // Each step starts from the directory already open, and O_NOFOLLOW guards just the one
        // component it is given. A single open of the whole path would follow links in its middle.
        Descriptor next(
            openat(dir.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isOpen()) {
            failure = noFollowFailure(dir.get(), component, shown, "openat");
            return std::nullopt;
        }
        dir = std::move(next);
    }
    return Parent{std::move(dir), components->back()};
}

Descriptor openAsSigned(const std::string& root, const std::string& path, int flags,
                        std::optional<Failure>& failure) {
    std::optional<Parent> parent = openParentAsSigned(root, path, failure);
    if (!parent) {
        return Descriptor();
    }
    // The parent walk has dealt with the directories, so O_NOFOLLOW is needed here for the last
    // component.
    Descriptor file(openat(parent->dir.get(), parent->name.c_str(), flags | O_NOFOLLOW));
    if (!file.isOpen()) {
        failure = noFollowFailure(parent->dir.get(), parent->name, path, "openat");
    }
    return file;
}

Descriptor openAs(const std::string& root, const std::string& path, BundleFiles::Resolve how,
                  int flags, std::optional<Failure>& failure) {
    if (how == BundleFiles::Resolve::AS_SIGNED) {
        return openAsSigned(root, path, flags, failure);
    }
    // Resolved by the system: links are followed, and the root sets no limit.
    Descriptor file(::open(path.c_str(), flags));
    if (!file.isOpen()) {
        failure = failed("open", path);
    }
    return file;
}

// LINK can come only from a mode read without following links, so the callers pass
// AT_SYMLINK_NOFOLLOW to fstatat.
BundleFiles::Entry::Type typeOf(mode_t mode) {
    return S_ISREG(mode)   ? BundleFiles::Entry::REGULAR
           : S_ISDIR(mode) ? BundleFiles::Entry::DIRECTORY
           : S_ISLNK(mode) ? BundleFiles::Entry::LINK
                           : BundleFiles::Entry::OTHER;
}

// The entries of the open directory `dir`, sorted by name, as far as `spend` allows each.
std::vector<BundleFiles::Entry> entriesOf(Descriptor dir,
                                          const std::function<bool(const std::string&)>& spend) {
    std::vector<BundleFiles::Entry> entries;
    DIR* stream = fdopendir(dir.get());
    if (stream == nullptr) {
        return entries;
    }
    const int fd = dir.release(); // the stream owns it now
    while (const dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // A refusal ends the listing but keeps the entries read so far, so the result can be
        // partial without a sign of it.
        if (!spend(name)) {
            break;
        }
        struct stat st {};
        // An entry that cannot be examined, such as one removed since readdir, stays in the list
        // as OTHER.
        const bool known = fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        entries.push_back({name, known ? typeOf(st.st_mode) : BundleFiles::Entry::OTHER});
    }
    closedir(stream);
    // readdir promises no order; sorting makes the result the same from run to run.
    std::sort(
        entries.begin(), entries.end(),
        [](const BundleFiles::Entry& a, const BundleFiles::Entry& b) { return a.name < b.name; });
    return entries;
}

// Adds up the disk space of the regular files in `dir` and below. Links and special files add
// nothing, and what cannot be opened or examined, or what the budget refuses, is left out rather
// than reported.
uint64_t allocatedIn(int dir, const std::string& shown, unsigned depth, CheckBudget& budget) {
    // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
    // the caller's `dir` stays open.
    Descriptor own(dup(dir));
    uint64_t total = 0;
    DIR* stream = own.isOpen() ? fdopendir(own.get()) : nullptr;
    if (stream == nullptr) {
        return 0;
    }
    own.release();
    while (const dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (name == "." || name == ".." || !budget.spendEntries(1, measuring, shown + "/" + name) ||
            fstatat(dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks
            // are 4096 bytes. A sparse file therefore counts for less than its length.
            total += uint64_t(st.st_blocks) * 512;
        } else if (S_ISDIR(st.st_mode) && depth < maxDepth) {
            const Descriptor sub(openat(dirfd(stream), entry->d_name,
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.isOpen()) {
                total += allocatedIn(sub.get(), shown + "/" + name, depth + 1, budget);
            }
        }
    }
    closedir(stream);
    return total;
}

} // namespace

BundleFiles::BundleFiles(std::string bundle, CheckBudget& budget)
    : root(std::move(bundle)), spending(budget) {}

std::optional<BundleFiles::OpenFile> BundleFiles::open(const std::string& path, Resolve how,
                                                       const char* reader,
                                                       std::optional<Failure>& failure) const {
    failure.reset();
    // Charged before the file is touched, so an attempt that fails costs an entry as well.
    if (!spending.spendEntries(1, reader, path)) {
        failure = budgetSpent();
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting for ever; the check for a
    // regular file then turns it away.
    Descriptor file = openAs(root, path, how, O_RDONLY | O_NONBLOCK | O_CLOEXEC, failure);
    if (!file.isOpen()) {
        return std::nullopt;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so that the type and size belong to the file that
    // will be read.
    if (fstat(file.get(), &st) != 0) {
        failure = failed("fstat", path);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        failure = Failure{Failure::NOT_REGULAR, FileReader::notRegularFile};
        return std::nullopt;
    }
    return OpenFile{std::move(file), uint64_t(st.st_size), uint64_t(st.st_blocks) * 512};
}

std::optional<BundleFiles::Failure>
BundleFiles::readChunks(const std::string& path, Resolve how, const char* reader,
                        const std::function<void(const char* data, size_t size)>& consume) const {
    std::optional<Failure> failure;
    const std::optional<OpenFile> file = open(path, how, reader, failure);
    // No bound but the file's end and the budget. When a failure comes back, `consume` may already
    // have had the chunks before it.
    return file ? readOpen(*file, path, reader, UINT64_MAX, consume) : failure;
}

BundleFiles::Bytes BundleFiles::readWhole(const std::string& path, Resolve how, uint64_t maxBytes,
                                          const char* reader) const {
    return readUpTo(path, how, maxBytes, true, reader);
}

// A file shorter than `length` is no failure: it gives the bytes it has.
BundleFiles::Bytes BundleFiles::readStart(const std::string& path, Resolve how, uint64_t length,
                                          const char* reader) const {
    return readUpTo(path, how, length, false, reader);
}

BundleFiles::Bytes BundleFiles::readUpTo(const std::string& path, Resolve how, uint64_t length,
                                         bool whole, const char* reader) const {
    Bytes read;
    const std::optional<OpenFile> file = open(path, how, reader, read.failure);
    // Refuses by the stated size before reading anything. With a bound of 100, a file of 101 bytes
    // stops here; one of 100 that grows meanwhile is read up to 101 bytes and refused below.
    if (file && whole && file->size > length) {
        read.failure = tooLarge(length);
    } else if (file) {
        // One byte past a whole file's bound tells that it grew past it while it was read.
        const uint64_t wanted = whole ? length + 1 : length;
        read.failure = readOpen(*file, path, reader, wanted, [&](const char* data, size_t size) {
            read.bytes.append(data, size);
        });
        if (!read.failure && whole && read.bytes.size() > length) {
            read.failure = tooLarge(length);
        }
    }
    if (read.failure) {
        // A caller gets either bytes or a failure, never the part read before the failure.
        read.bytes.clear();
    }
    return read;
}

BundleFiles::Failure BundleFiles::tooLarge(uint64_t maxBytes) {
    return Failure{Failure::TOO_LARGE, "it is larger than " + std::to_string(maxBytes) + " bytes"};
}

std::optional<BundleFiles::Failure>
BundleFiles::readOpen(const OpenFile& file, const std::string& path, const char* reader,
                      uint64_t wanted,
                      const std::function<void(const char* data, size_t size)>& consume) const {
    std::string chunk;
    for (uint64_t at = 0; at < wanted;) {
        if (spending.spent()) {
            return budgetSpent();
        }
        // What the file holds by its size, then a little more to see its end.
        const uint64_t left = at < file.size ? file.size - at : 65536;
        // No term can be 0 here, as `at` is below `wanted`; a request for 0 bytes would return 0
        // and pass for the end of the file.
        chunk.resize(size_t(std::min<uint64_t>({chunkSize, left, wanted - at})));
        const ssize_t n = pread(file.descriptor.get(), chunk.data(), chunk.size(), off_t(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failed("pread", path);
        }
        if (n == 0) {
            break;
        }
        // Charges what was really read, which may be less than asked, and does so before
        // `consume`, so a chunk that the budget refuses is not handed on.
        if (!spending.spendBytes(uint64_t(n), reader, path)) {
            return budgetSpent();
        }
        consume(chunk.data(), size_t(n));
        at += uint64_t(n);
    }
    return std::nullopt;
}

std::optional<std::vector<BundleFiles::Entry>>
BundleFiles::list(const std::string& path, Resolve how, const char* reader) const {
    std::optional<Failure> failure;
    // The bundle's root has no component below itself, so the signed way would call it outside; it
    // is opened directly instead.
    const bool whole = how == Resolve::AS_SIGNED &&
                       FileUtils::removeTrailingSlash(path) == FileUtils::removeTrailingSlash(root);
    Descriptor dir = whole ? Descriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                           : openAs(root, path, how, O_RDONLY | O_DIRECTORY | O_CLOEXEC, failure);
    if (!dir.isOpen()) {
        return std::nullopt;
    }
    return entriesOf(std::move(dir), [&](const std::string& name) {
        return spending.spendEntries(1, reader, FileUtils::mkpath() << path << name);
    });
}

std::optional<BundleFiles::Entry::Type>
BundleFiles::typeAsSigned(const std::string& path, const char* reader,
                          std::optional<Failure>& failure) const {
    failure.reset();
    const std::optional<Parent> parent = openParentAsSigned(root, path, failure);
    if (!parent) {
        return std::nullopt;
    }
    if (!spending.spendEntries(1, reader, path)) {
        failure = budgetSpent();
        return std::nullopt;
    }
    struct stat st {};
    // Looks at the name without opening it, so a link is reported as LINK and a file without read
    // permission still has its type.
    if (fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failure = failed("fstatat", path);
        return std::nullopt;
    }
    return typeOf(st.st_mode);
}

std::optional<std::string> BundleFiles::linkTarget(const std::string& path,
                                                   const char* reader) const {
    std::optional<Failure> failure;
    const std::optional<Parent> parent = openParentAsSigned(root, path, failure);
    if (!parent || !spending.spendEntries(1, reader, path)) {
        return std::nullopt;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n =
        readlinkat(parent->dir.get(), parent->name.c_str(), target.data(), target.size());
    // readlinkat cuts a long target short without an error and adds no null byte. A full buffer
    // may thus hold a cut target and is refused; otherwise the string is trimmed to the n bytes
    // written.
    if (n < 0 || size_t(n) == target.size()) {
        return std::nullopt;
    }
    target.resize(size_t(n));
    return target;
}

// Gives 0 when the bundle cannot be opened, the same as for a bundle without files.
uint64_t BundleFiles::allocatedBytes(const std::string& bundle, CheckBudget& budget) {
    const Descriptor dir(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.isOpen() ? allocatedIn(dir.get(), FileUtils::removeTrailingSlash(bundle), 1, budget)
                        : 0;
}
