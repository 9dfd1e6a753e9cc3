#include "applauncher/CfgFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "applauncher/MacroExpansion.h"
#include "common/ErrorHandling.h"
#include "common/FileReader.h"
#include "common/FileUtils.h"

namespace {

typedef std::map<CfgFile::SectionName, CfgFile::Properties> Sections;

const auto& knownSections = SectionName::all;
const auto& knownProperties = PropertyName::all;

// The lines of a file's bytes: each ends at a line feed, which it does not keep; a carriage
// return stays part of its line, and a last line without a line feed still counts.
class LineSplitter {
public:
    explicit LineSplitter(const std::string& bytes) : bytes(bytes) {}

    // The next line; false after the last.
    bool next(std::string& line) {
        if (at == bytes.size()) {
            return false;
        }
        const size_t end = std::min(bytes.find('\n', at), bytes.size());
        line.assign(bytes, at, end - at);
        at = std::min(end + 1, bytes.size());
        return true;
    }

private:
    const std::string& bytes;
    size_t at = 0;
};

// What load() reports when the file cannot be read whole, in the words of the step that failed.
std::string readingError(const std::string& path, const FileReader::Failure& failure) {
    if (failure.step == FileReader::Failure::READING) {
        return "Failed to read \"" + path + "\" file up to the end: " + failure.reason();
    }
    // open() itself refuses a socket, and a FIFO it may not read, before anything can tell what
    // they are: they are named as every other object that is no regular file is. Looking at
    // the path after the failure opens nothing.
    const bool noRegularFile =
        failure.error != 0 && FileUtils::isFileExists(path) && !FileUtils::isRegularFile(path);
    return "Error opening \"" + path +
           "\" file: " + (noRegularFile ? FileReader::notRegularFile : failure.reason());
}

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
    MacroExpansion expansion(macros);
    for (auto& section : data) {
        for (auto& property : section.second) {
            for (std::string& value : property.second) {
                value = expansion.expand(std::move(value));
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
    std::string bytes;
    if (const FileReader::Result read = FileReader::readWhole(path, maxFileSize, bytes);
        read.failed()) {
        KELVOR_THROW(tstrings::any(readingError(path, read.failure())));
    }
    LineSplitter input(bytes);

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
    purgeSection();
    return cfg;
}
