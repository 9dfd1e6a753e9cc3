#include "applauncher/cds/ClassDataIdentities.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "common/FileReader.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "common/Processes.h"

namespace ClassDataIdentities {

namespace {

const char* const header = "kelvor-cds-identities 1";
const char* const noZip = "-";
const size_t checksumDigits = 16;
// As many as the fingerprint looks into in all.
const size_t maxEntries = 1024;

// A text that can stand as a line, or at the end of one.
bool isLineText(const std::string& text) {
    return !text.empty() && text.find('\n') == std::string::npos;
}

std::string numbersOf(const FileIdentity::Identity& identity) {
    return std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
           std::to_string(identity.size) + " " + std::to_string(identity.modifiedNanoseconds) +
           " " + std::to_string(identity.changedNanoseconds);
}

// The decimal number of `digits` as std::to_string writes it: no sign, no leading zero, no
// more than 64 bits.
std::optional<uint64_t> decimal(const std::string& digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (const char c : digits) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (most - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// A number of int64_t as std::to_string writes it.
std::optional<int64_t> signedDecimal(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::optional<uint64_t> magnitude = decimal(negative ? text.substr(1) : text);
    if (!magnitude || *magnitude > uint64_t(std::numeric_limits<int64_t>::max()) ||
        (negative && *magnitude == 0)) {
        return std::nullopt;
    }
    const int64_t value = static_cast<int64_t>(*magnitude);
    return negative ? -value : value;
}

// One line read field by field: words, each followed by one space, then the rest of the line.
class Fields {
public:
    explicit Fields(const std::string& line) : line(line) {}

    std::string word() {
        if (at > line.size()) {
            return std::string();
        }
        const size_t space = std::min(line.find(' ', at), line.size());
        std::string found = line.substr(at, space - at);
        at = space + 1;
        return found;
    }

    // The rest; "" when there is none.
    std::string rest() { return at < line.size() ? line.substr(at) : std::string(); }

    std::optional<FileIdentity::Identity> identity() {
        const std::optional<uint64_t> device = decimal(word());
        const std::optional<uint64_t> inode = decimal(word());
        const std::optional<int64_t> size = signedDecimal(word());
        const std::optional<int64_t> modified = signedDecimal(word());
        const std::optional<int64_t> changed = signedDecimal(word());
        if (!device || !inode || !size || *size < 0 || !modified || !changed) {
            return std::nullopt;
        }
        return FileIdentity::Identity{*device, *inode, true, *size, *modified, *changed};
    }

private:
    const std::string& line;
    size_t at = 0;
};

bool isChecksum(const std::string& word) {
    return word.size() == checksumDigits &&
           word.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The lines of `text`, each without its line feed; nothing when the text does not end in one.
std::optional<std::vector<std::string>> linesOf(const std::string& text) {
    if (text.empty() || text.back() != '\n') {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<ClassDataArchives::Published> parseArchive(const std::string& line) {
    Fields fields(line);
    const bool named = fields.word() == "archive";
    const std::optional<FileIdentity::Identity> identity = fields.identity();
    const std::string name = fields.rest();
    if (!named || !identity || name.empty() || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return ClassDataArchives::Published{name, *identity};
}

// Adds the JAR whose line is lines[at], with its entries after it, to `jars`; returns the
// index after them, or nothing when they are not of the format.
std::optional<size_t> parseJar(const std::vector<std::string>& lines, size_t at,
                               ClassDataFingerprint::Jars& jars) {
    Fields fields(lines[at]);
    const bool named = fields.word() == "jar";
    const std::optional<FileIdentity::Identity> identity = fields.identity();
    const std::string checksum = fields.word();
    const std::optional<uint64_t> count = decimal(fields.word());
    const std::string path = fields.rest();
    const size_t first = at + 1;
    if (!named || !identity || (checksum != noZip && !isChecksum(checksum)) || !count ||
        *count > maxEntries || *count > lines.size() - first || path.empty()) {
        return std::nullopt;
    }
    const auto entries = lines.begin() + static_cast<std::ptrdiff_t>(first);
    ClassDataFingerprint::JarFacts facts{
        *identity, checksum == noZip ? "" : checksum,
        tstring_array(entries, entries + static_cast<std::ptrdiff_t>(*count))};
    const bool entriesWhole = std::all_of(facts.classPath.begin(), facts.classPath.end(),
                                          [](const std::string& entry) { return !entry.empty(); });
    if (!entriesWhole || !jars.emplace(path, std::move(facts)).second) {
        return std::nullopt;
    }
    return first + static_cast<size_t>(*count);
}

bool isWritable(const ClassDataFingerprint::JarFacts& facts) {
    return (facts.directoryChecksum.empty() || isChecksum(facts.directoryChecksum)) &&
           facts.classPath.size() <= maxEntries &&
           std::all_of(facts.classPath.begin(), facts.classPath.end(), isLineText);
}

} // namespace

std::optional<std::string> format(const Record& record) {
    const std::string& name = record.archive.name;
    if (!isLineText(name) || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    std::string text =
        std::string(header) + "\narchive " + numbersOf(record.archive.identity) + " " + name + "\n";
    for (const auto& [path, facts] : record.jars) {
        if (!isLineText(path) || !isWritable(facts)) {
            return std::nullopt;
        }
        text += "jar " + numbersOf(facts.identity) + " " +
                (facts.directoryChecksum.empty() ? noZip : facts.directoryChecksum) + " " +
                std::to_string(facts.classPath.size()) + " " + path + "\n";
        for (const std::string& entry : facts.classPath) {
            text += entry + "\n";
        }
    }
    return text.size() <= maxRecordBytes ? std::optional<std::string>(std::move(text))
                                         : std::nullopt;
}

std::optional<Record> parse(const std::string& text) {
    const std::optional<std::vector<std::string>> lines = linesOf(text);
    if (!lines || lines->size() < 2 || (*lines)[0] != header) {
        return std::nullopt;
    }
    std::optional<ClassDataArchives::Published> archive = parseArchive((*lines)[1]);
    if (!archive) {
        return std::nullopt;
    }
    Record record{std::move(*archive), {}};
    for (size_t at = 2; at < lines->size();) {
        const std::optional<size_t> next = parseJar(*lines, at, record.jars);
        if (!next) {
            return std::nullopt;
        }
        at = *next;
    }
    return record;
}

std::optional<Record> read(const CacheFiles::Directory& dir) {
    const std::string name = ClassDataArchives::identitiesFileName;
    const std::string path = dir.pathOf(name);
    std::string text;
    Descriptor file;
    if (!CacheFiles::isPrivateFile(dir, name) || !CacheFiles::openForReading(dir, name, file) ||
        FileReader::readWhole(file, path, maxRecordBytes, text).failed()) {
        return std::nullopt;
    }
    std::optional<Record> record = parse(text);
    if (!record) {
        KELVOR_TRACE_IN("read", "Class-data identity record \"" << path
                                                                << "\" ignored: it is not of "
                                                                   "the record's format");
    }
    return record;
}

CacheFiles::Failure write(const CacheFiles::Directory& dir, const Record& record) {
    const std::optional<std::string> text = format(record);
    if (!text) {
        return std::string("a path or name holds a line feed, or the record would be longer "
                           "than ") +
               std::to_string(maxRecordBytes) + " bytes";
    }
    const std::string name = ClassDataArchives::identitiesFileName;
    return CacheFiles::replacePrivateFile(
        dir, name, ClassDataArchives::temporaryPath(name, Processes::processId()), *text);
}

} // namespace ClassDataIdentities
