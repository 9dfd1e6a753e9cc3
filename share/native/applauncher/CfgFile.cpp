#include "CfgFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"

namespace {

typedef std::map<CfgFile::SectionName, CfgFile::Properties> Sections;

const auto& knownSections = SectionName::all;
const auto& knownProperties = PropertyName::all;

// Reads a file line by line through the C library: bytes as they are, a carriage return stays
// part of its line, and a last line without a line feed still counts. The C library rather
// than a file stream, because the first stream of a process builds the C++ locale, which costs
// a start more than reading the configuration does.
class LineReader {
public:
    explicit LineReader(const std::string& path) : file(std::fopen(path.c_str(), "r")) {}
    ~LineReader() {
        std::free(buffer);
        if (file) {
            std::fclose(file);
        }
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool isOpen() const { return file != nullptr; }

    // The next line without its line feed; false at the end of the file or on a read error.
    bool next(std::string& line) {
        const ssize_t length = getline(&buffer, &capacity, file);
        if (length < 0) {
            return false;
        }
        const bool withLineFeed = length > 0 && buffer[length - 1] == '\n';
        line.assign(buffer, static_cast<size_t>(length) - (withLineFeed ? 1 : 0));
        return true;
    }

    // Whether reading stopped before the end of the file; errno tells why.
    bool failed() const { return std::ferror(file) != 0; }

private:
    std::FILE* const file;
    char* buffer = nullptr;
    size_t capacity = 0;
};

// Where the properties of unrecognised sections (and those before the first header) go.
const CfgFile::SectionName UnknownSection("");

// The constant whose text is exactly `name`, or null. The whole string takes part, so a NUL
// byte inside `name` makes it match nothing.
template <class IdT, size_t N>
const IdT* findKnown(const IdT* const (&known)[N], const std::string& name) {
    for (const IdT* id : known) {
        // Lengths first: they tell most names apart without a comparison of their bytes.
        if (name.size() == std::strlen(id->name()) && name == id->name()) {
            return id;
        }
    }
    return nullptr;
}

CfgFile::SectionName findSection(const std::string& name) {
    const CfgFile::SectionName* section = findKnown(knownSections, name);
    return section ? *section : UnknownSection;
}

struct ParserState {
    ParserState(Sections& result, CfgFile::LoadObserver* observer)
        : result(result), observer(observer) {}

    CfgFile::SectionName currentSection = UnknownSection;
    CfgFile::Properties pendingProperties;
    std::int32_t lineNumber = 0;
    bool headerSeen = false; // only for the observer: before any header or in an unknown one
    Sections& result;
    CfgFile::LoadObserver* const observer;
};

// Why a property line is dropped; only worked out when someone listens.
CfgFile::LoadObserver::DropReason dropReason(const ParserState& state, const std::string& name) {
    if (state.currentSection == UnknownSection) {
        return state.headerSeen ? CfgFile::LoadObserver::UNKNOWN_SECTION
                                : CfgFile::LoadObserver::OUTSIDE_SECTION;
    }
    if (findKnown(knownProperties, tstrings::trim(name, " \t"))) {
        return CfgFile::LoadObserver::NAME_WITH_SPACES;
    }
    return name.find("\\=") != std::string::npos ? CfgFile::LoadObserver::ESCAPED_EQUALS
                                                 : CfgFile::LoadObserver::UNKNOWN_PROPERTY;
}

// Commits the pending properties of the current section. An occurrence of a section that
// recorded something replaces what earlier occurrences recorded; one that recorded nothing
// leaves it alone.
class PurgeSection {
public:
    explicit PurgeSection(ParserState& state) : state(state) {}

    void operator()() const {
        if (state.currentSection == UnknownSection || state.pendingProperties.empty()) {
            return;
        }
        state.result[state.currentSection].swap(state.pendingProperties);
        state.currentSection = UnknownSection;
        state.pendingProperties.clear();
    }

private:
    ParserState& state;
};

// Records one property line when both its section and its name are known.
class AddProperty {
public:
    explicit AddProperty(ParserState& state) : state(state) {}

    // The value is taken over, not copied: every line's value is a string of its own.
    void operator()(const std::string& name, std::string value) const {
        const CfgFile::PropertyName* property =
            state.currentSection == UnknownSection ? nullptr : findKnown(knownProperties, name);
        if (property) {
            state.pendingProperties[*property].push_back(std::move(value));
            if (state.observer) {
                state.observer->propertyRecorded(state.lineNumber, state.currentSection, *property);
            }
        } else if (state.observer) {
            state.observer->propertyDropped(state.lineNumber, name, dropReason(state, name));
        }
    }

private:
    ParserState& state;
};

// The first '=' not directly preceded by a backslash, or npos.
size_t findNameValueSeparator(const std::string& line) {
    size_t pos = line.find('=');
    while (pos != std::string::npos && pos != 0 && line[pos - 1] == '\\') {
        pos = line.find('=', pos + 1);
    }
    return pos;
}

// Whether the name of any macro occurs in `text`. A pass over a text without one leaves it as
// it is, so the answer stands for running the pass and comparing.
bool containsMacroName(const std::string& text, const CfgFile::Macros& macros) {
    for (const auto& macro : macros) {
        if (text.find(macro.first) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A string that still changes after this many passes, or that a pass would make longer than
// maxExpandedLength, is taken for one that never settles. No bound in passes alone is safe: a
// macro name formed across the edge of an inserted text ("$A" standing for "A" in "$$$$A")
// settles only after one pass per such edge, and a macro whose text holds its own name more
// than once multiplies the string with every pass, so that even one pass can grow it beyond
// any memory. The bounds are far beyond what real values need (a pass or two, texts of a few
// kilobytes) and keep the work of one string small.
constexpr size_t maxExpansionPasses = 64;
constexpr size_t maxExpandedLength = size_t(1) << 20;

// The occurrences that tstrings::replace replaces: left to right, none overlapping another.
size_t countOccurrences(const std::string& text, const std::string& name) {
    size_t count = 0;
    for (size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + name.size())) {
        ++count;
    }
    return count;
}

// One pass over `text` into `result`; false, with `result` half done, when a replacement would
// make it longer than maxExpandedLength. The length is worked out before the replacement is
// built. A macro whose name does not occur would give back the same text: it is left out, and
// the text is copied only by the replacements that take place. `longest` grows to the length
// of the longest text that a replacement made.
bool applyMacrosOnce(const std::string& text, std::string& result, const CfgFile::Macros& macros,
                     size_t& longest) {
    const std::string* current = &text;
    for (const auto& [name, replacement] : macros) {
        const size_t count = name.empty() ? 0 : countOccurrences(*current, name);
        if (count == 0) {
            continue;
        }
        if (replacement.size() > name.size() &&
            count > (maxExpandedLength - std::min(maxExpandedLength, current->size())) /
                        (replacement.size() - name.size())) {
            return false;
        }
        result = tstrings::replace(*current, name, replacement);
        longest = std::max(longest, result.size());
        current = &result;
    }
    if (current == &text) {
        result = text;
    }
    return true;
}

// Each macro name of `value` replaced once, left to right, the inserted texts never scanned
// again; where two names begin at one place, the first in name order wins. This is what a
// string that never settles expands to: every name in it stands for its macro's text, whatever
// that text holds (a bundle in a directory named "$ROOTDIR" still gets its real paths).
std::string expandOnce(const std::string& value, const CfgFile::Macros& macros) {
    // Each macro with its next occurrence at or after `copied`, found again only once passed.
    std::vector<std::pair<const CfgFile::Macros::value_type*, size_t>> next;
    for (const auto& macro : macros) {
        if (!macro.first.empty()) {
            next.emplace_back(&macro, value.find(macro.first));
        }
    }
    std::string result;
    size_t copied = 0;
    for (;;) {
        const CfgFile::Macros::value_type* first = nullptr;
        size_t firstAt = std::string::npos;
        for (auto& [macro, at] : next) {
            if (at != std::string::npos && at < copied) {
                at = value.find(macro->first, copied);
            }
            if (at < firstAt) {
                firstAt = at;
                first = macro;
            }
        }
        if (!first) {
            return result.append(value, copied, std::string::npos);
        }
        result.append(value, copied, firstAt - copied).append(first->second);
        copied = firstAt + first->first.size();
    }
}

// What the passes make of one text taken alone: whether it settles within the bounds, the
// text it settles to, and the longest text on the way there, the given one included.
struct Expansion {
    bool settles = false;
    std::string text;
    size_t longest = 0;
    // For a text that settles: the passes run, and whether it settled by a pass that changed
    // nothing (the settled text still holds a name) rather than by one that left no name.
    size_t passes = 0;
    bool holdsName = false;
};

// Passes over `value` until one changes nothing or leaves no macro name, at most
// maxExpansionPasses of them and none making a text longer than maxExpandedLength.
Expansion expandPassByPass(const std::string& value, const CfgFile::Macros& macros) {
    Expansion expansion;
    expansion.longest = value.size();
    if (!containsMacroName(value, macros)) {
        expansion.settles = true;
        expansion.text = value;
        return expansion;
    }
    // Each pass reads the last one's text and writes the next, without copying either.
    const std::string* current = &value;
    std::string text;
    std::string next;
    for (size_t passes = 1; passes <= maxExpansionPasses; ++passes) {
        if (!applyMacrosOnce(*current, next, macros, expansion.longest)) {
            break;
        }
        const bool unchanged = next == *current;
        if (unchanged || !containsMacroName(next, macros)) {
            expansion.settles = true;
            expansion.text = std::move(next);
            expansion.passes = passes;
            expansion.holdsName = unchanged;
            break;
        }
        text.swap(next);
        current = &text;
    }
    return expansion;
}

// The expansion of every string of one configuration under one set of macros. A string falls
// apart into pieces at the bytes that occur in no macro name: no name can cover such a byte,
// so no replacement ever touches it, and every piece goes through the passes as if it stood
// alone. Once a piece has settled, every later pass leaves it as it is. So the string's passes
// stop in the pass in which its last pieces settle, when those passes changed nothing or no
// piece holds a name any more, and otherwise in the pass after it, which changes nothing: a
// piece that settled holding a name (a macro standing for its own name) keeps the string going
// for one more pass while another piece loses its last name. The string settles to the settled
// pieces between its own bytes when that pass is within the bound of passes, unless a piece
// never settles (then neither does the string) or the pieces together may outgrow the length
// bound (then the string itself is passed over, as a whole). A piece is expanded once for all
// the strings that hold it: a bundle whose path holds a macro name makes every "$APPDIR" grow
// to the bound, and a configuration holds thousands of them.
class MacroExpander {
public:
    explicit MacroExpander(const CfgFile::Macros& macros) : macros(macros) {
        for (const auto& macro : macros) {
            for (const char c : macro.first) {
                inName[static_cast<unsigned char>(c)] = true;
            }
            if (!macro.first.empty()) {
                shortestName = std::min(shortestName, macro.first.size());
            }
        }
    }

    std::string expand(std::string value) {
        if (!containsMacroName(value, macros)) {
            return value;
        }
        Split split = splitIntoParts(value);
        if (split == SETTLES && passesOfTheWhole() > maxExpansionPasses) {
            split = NEVER_SETTLES;
        }
        switch (split) {
        case NEVER_SETTLES:
            return expandOnce(value, macros);
        case MAY_OUTGROW_THE_BOUND:
            return expandWhole(value);
        case SETTLES:
            break;
        }
        std::string result;
        result.reserve(length);
        for (const auto& [text, size] : parts) {
            result.append(text, size);
        }
        return result;
    }

private:
    enum Split { SETTLES, NEVER_SETTLES, MAY_OUTGROW_THE_BOUND };

    // Fills `parts` with the texts of which the expanded value is made, in order: the bytes
    // between the pieces, as they are, and the pieces' settled texts. A run of bytes shorter
    // than every name holds none. Stops at the first piece that never settles, or once the
    // parts may outgrow the bound together: the whole value's passes then tell its result,
    // whatever the pieces after it do.
    Split splitIntoParts(const std::string& value) {
        parts.clear();
        uncached.clear();
        ownBytesEnd = std::string::npos;
        length = 0;
        longest = 0;
        lastPass = 0;
        lastPassChanges = false;
        nameLeft = false;
        for (size_t at = 0, end; at != value.size(); at = end) {
            end = pieceEnd(value, at);
            if (!inName[static_cast<unsigned char>(value[at])] || end - at < shortestName) {
                addOwnBytes(value, at, end);
            } else {
                const Expansion& piece = expandPiece(value.substr(at, end - at));
                if (!piece.settles) {
                    return NEVER_SETTLES;
                }
                addSettledPiece(piece);
            }
            if (longest > maxExpandedLength) {
                return MAY_OUTGROW_THE_BOUND;
            }
        }
        return SETTLES;
    }

    // The value's own bytes from `at` to `end`; they join the last part when it ends at `at`.
    void addOwnBytes(const std::string& value, size_t at, size_t end) {
        if (ownBytesEnd == at && !parts.empty()) {
            parts.back().second += end - at;
        } else {
            parts.emplace_back(value.data() + at, end - at);
        }
        ownBytesEnd = end;
        length += end - at;
        longest += end - at;
    }

    void addSettledPiece(const Expansion& piece) {
        parts.emplace_back(piece.text.data(), piece.text.size());
        ownBytesEnd = std::string::npos;
        length += piece.text.size();
        longest += piece.longest;
        if (piece.passes > lastPass) {
            lastPass = piece.passes;
            lastPassChanges = false;
        }
        if (piece.passes == lastPass && !piece.holdsName) {
            lastPassChanges = true;
        }
        nameLeft = nameLeft || piece.holdsName;
    }

    // The passes that the string as a whole runs before they stop, its pieces having settled.
    size_t passesOfTheWhole() const {
        return lastPassChanges && nameLeft ? lastPass + 1 : lastPass;
    }

    // The end of the run of bytes from `at` that all occur in macro names, or that all do not.
    size_t pieceEnd(const std::string& value, size_t at) const {
        const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(value.data());
        const bool named = inName[bytes[at]];
        size_t end = at + 1;
        while (end != value.size() && inName[bytes[end]] == named) {
            ++end;
        }
        return end;
    }

    // The expansion of a piece, worked out once for all the strings that hold it while the
    // settled texts kept stay within maxCachedLength; past that, kept only for this value.
    const Expansion& expandPiece(std::string piece) {
        const auto known = pieces.find(piece);
        if (known != pieces.end()) {
            return known->second;
        }
        Expansion expansion = expandPassByPass(piece, macros);
        if (expansion.text.size() > maxCachedLength - cachedLength) {
            return uncached.emplace_back(std::move(expansion));
        }
        cachedLength += expansion.text.size();
        return pieces.emplace(std::move(piece), std::move(expansion)).first->second;
    }

    std::string expandWhole(const std::string& value) const {
        Expansion whole = expandPassByPass(value, macros);
        return whole.settles ? std::move(whole.text) : expandOnce(value, macros);
    }

    // The settled texts kept for all strings, in bytes; what a value would outgrow in one.
    static constexpr size_t maxCachedLength = maxExpandedLength;

    const CfgFile::Macros& macros;
    bool inName[256] = {};
    size_t shortestName = std::string::npos; // of the names that are not empty
    // The parts point into these: map nodes and deque elements never move.
    std::unordered_map<std::string, Expansion> pieces;
    size_t cachedLength = 0;
    std::deque<Expansion> uncached;
    // The value being expanded: its parts, where the last of its own bytes in them ends, their
    // length, and what the pieces and the bytes between them may grow to together.
    std::vector<std::pair<const char*, size_t>> parts;
    size_t ownBytesEnd = std::string::npos;
    size_t length = 0;
    size_t longest = 0;
    // The last pass in which a piece of the value settled, whether such a piece settled by a
    // change, and whether any settled piece still holds a name.
    size_t lastPass = 0;
    bool lastPassChanges = false;
    bool nameLeft = false;
};

} // namespace

const CfgFile::Properties& CfgFile::getProperties(const SectionName& sectionName) const {
    const auto section = data.find(sectionName);
    return section == data.end() ? emptyProperties : section->second;
}

CfgFile& CfgFile::setPropertyValue(const SectionName& sectionName, const PropertyName& name,
                                   const tstring_array& value) {
    data[sectionName][name] = value;
    return *this;
}

CfgFile CfgFile::expandMacros(const Macros& macros) const& {
    return CfgFile(*this).expandMacros(macros);
}

CfgFile CfgFile::expandMacros(const Macros& macros) && {
    MacroExpander expander(macros);
    for (auto& section : data) {
        for (auto& property : section.second) {
            for (std::string& value : property.second) {
                value = expander.expand(std::move(value));
            }
        }
    }
    return std::move(*this);
}

std::int32_t CfgFile::nextLineNumber(std::int32_t lineNumber) {
    return lineNumber == INT32_MAX ? lineNumber : lineNumber + 1;
}

const tstring_array* CfgFile::findValues(const Properties& properties, const PropertyName& name) {
    const auto it = properties.find(name);
    return it == properties.end() ? nullptr : &it->second;
}

std::optional<std::string> CfgFile::findLastValue(const Properties& properties,
                                                  const PropertyName& name) {
    const auto it = properties.find(name);
    return it == properties.end() ? std::nullopt : std::optional<std::string>(asString(*it));
}

std::string CfgFile::asString(const Properties::value_type& property) {
    return property.second.empty() ? std::string() : property.second.back();
}

std::string CfgFile::asPathList(const tstring_array& values) {
    return tstrings::join(values.begin(), values.end(), std::string(1, FileUtils::pathSeparator));
}

std::string CfgFile::asPathList(const Properties::value_type& property) {
    return asPathList(property.second);
}

CfgFile CfgFile::load(const std::string& path, LoadObserver* observer) {
    // Opening a FIFO or a device would block or read without end; a directory has no lines.
    // A path that cannot be looked at is left to the opening, which tells why.
    if (!FileUtils::isRegularFile(path) && FileUtils::isFileExists(path)) {
        KELVOR_THROW(tstrings::any()
                     << "Error opening \"" << path << "\" file: Not a regular file");
    }
    LineReader input(path);
    if (!input.isOpen()) {
        KELVOR_THROW(tstrings::any()
                     << "Error opening \"" << path << "\" file: " << lastCRTError());
    }

    CfgFile cfg;
    ParserState state(cfg.data, observer);
    const PurgeSection purgeSection(state);
    const AddProperty addProperty(state);

    std::string line;
    while (input.next(line)) {
        state.lineNumber = CfgFile::nextLineNumber(state.lineNumber);
        if (observer) {
            observer->lineRead(state.lineNumber, line);
        }
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            const size_t end = line.rfind(']');
            if (end == std::string::npos) {
                KELVOR_THROW(tstrings::any() << "Error parsing [" << path << "] file at "
                                             << state.lineNumber << ": Missing ']' character");
            }
            purgeSection();
            const std::string name = line.substr(1, end - 1);
            state.currentSection = findSection(name);
            if (observer) {
                state.headerSeen = true;
                observer->sectionStarted(state.lineNumber, name, findKnown(knownSections, name));
            }
            continue;
        }
        const size_t separator = findNameValueSeparator(line);
        if (separator == std::string::npos) {
            addProperty(line, std::string());
        } else {
            addProperty(line.substr(0, separator), line.substr(separator + 1));
        }
    }
    // A read error (an I/O error of the disk, say) ends the loop before the end of the file.
    if (input.failed()) {
        KELVOR_THROW(tstrings::any()
                     << "Failed to read \"" << path << "\" file up to the end: " << lastCRTError());
    }
    purgeSection();
    return cfg;
}
