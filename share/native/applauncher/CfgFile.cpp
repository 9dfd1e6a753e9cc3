#include "CfgFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"

namespace SectionName {
const CfgFile::SectionName Application("Application");
const CfgFile::SectionName JavaOptions("JavaOptions");
const CfgFile::SectionName AppCDSJavaOptions("AppCDSJavaOptions");
const CfgFile::SectionName AppCDSGenerateCacheJavaOptions("AppCDSGenerateCacheJavaOptions");
const CfgFile::SectionName ArgOptions("ArgOptions");
// Addresses rather than copies: constant-initialised, so usable from any static initialiser.
const CfgFile::SectionName* const all[5] = {
    &Application, &JavaOptions, &AppCDSJavaOptions, &AppCDSGenerateCacheJavaOptions, &ArgOptions,
};
} // namespace SectionName

namespace PropertyName {
const CfgFile::PropertyName version("app.version");
const CfgFile::PropertyName mainjar("app.mainjar");
const CfgFile::PropertyName mainmodule("app.mainmodule");
const CfgFile::PropertyName mainclass("app.mainclass");
const CfgFile::PropertyName classpath("app.classpath");
const CfgFile::PropertyName modulepath("app.modulepath");
const CfgFile::PropertyName runtime("app.runtime");
const CfgFile::PropertyName splash("app.splash");
const CfgFile::PropertyName memory("app.memory");
const CfgFile::PropertyName arguments("arguments");
const CfgFile::PropertyName javaOptions("java-options");
const CfgFile::PropertyName cds("app.cds");
const CfgFile::PropertyName* const all[12] = {
    &version, &mainjar, &mainmodule, &mainclass, &classpath,   &modulepath,
    &runtime, &splash,  &memory,     &arguments, &javaOptions, &cds,
};
} // namespace PropertyName

namespace {

typedef std::map<CfgFile::SectionName, CfgFile::Properties> Sections;

const auto& knownSections = SectionName::all;
const auto& knownProperties = PropertyName::all;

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

// The counter is 32 bits wide; wrapping through unsigned keeps a file of more than 2^31 lines
// from overflowing a signed integer.
std::int32_t nextLineNumber(std::int32_t lineNumber) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(lineNumber) + 1u);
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
// the text is copied only by the replacements that take place.
bool applyMacrosOnce(const std::string& text, std::string& result, const CfgFile::Macros& macros) {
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

// Most values hold no macro name or settle after one pass; they are neither copied nor passed
// over a second time.
std::string expandString(std::string value, const CfgFile::Macros& macros) {
    if (!containsMacroName(value, macros)) {
        return value;
    }
    // The value itself stays as it is, for a string that never settles; each pass reads the
    // last one's text and writes the next, without copying either.
    const std::string* current = &value;
    std::string text;
    std::string next;
    for (size_t passes = 1; passes <= maxExpansionPasses; ++passes) {
        if (!applyMacrosOnce(*current, next, macros)) {
            break;
        }
        if (next == *current || !containsMacroName(next, macros)) {
            return next;
        }
        text.swap(next);
        current = &text;
    }
    return expandOnce(value, macros);
}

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
    for (auto& section : data) {
        for (auto& property : section.second) {
            for (std::string& value : property.second) {
                value = expandString(std::move(value), macros);
            }
        }
    }
    return std::move(*this);
}

const tstring_array* CfgFile::findValues(const Properties& properties, const PropertyName& name) {
    const auto it = properties.find(name);
    return it == properties.end() ? nullptr : &it->second;
}

std::string CfgFile::asString(const Properties::value_type& property) {
    return property.second.empty() ? std::string() : property.second.back();
}

std::string CfgFile::asPathList(const Properties::value_type& property) {
    return tstrings::join(property.second.begin(), property.second.end(),
                          std::string(1, FileUtils::pathSeparator));
}

CfgFile CfgFile::load(const std::string& path, LoadObserver* observer) {
    // Opening a FIFO or a device would block or read without end; a directory has no lines.
    // A path that cannot be looked at is left to the opening, which tells why.
    if (!FileUtils::isRegularFile(path) && FileUtils::isFileExists(path)) {
        KELVOR_THROW(tstrings::any()
                     << "Error opening \"" << path << "\" file: Not a regular file");
    }
    // Binary: bytes as they are, a carriage return stays part of its line.
    std::ifstream input(path, std::ios::binary);
    if (!input.is_open()) {
        KELVOR_THROW(tstrings::any()
                     << "Error opening \"" << path << "\" file: " << lastCRTError());
    }

    CfgFile cfg;
    ParserState state(cfg.data, observer);
    const PurgeSection purgeSection(state);
    const AddProperty addProperty(state);

    std::string line;
    while (std::getline(input, line)) {
        state.lineNumber = nextLineNumber(state.lineNumber);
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
    // A read error (a directory opens fine but cannot be read) ends the loop before the end.
    if (input.bad() || !input.eof()) {
        KELVOR_THROW(tstrings::any()
                     << "Failed to read \"" << path << "\" file up to the end: " << lastCRTError());
    }
    purgeSection();
    return cfg;
}
