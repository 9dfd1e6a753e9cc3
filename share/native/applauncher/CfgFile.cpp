#include "applauncher/CfgFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "applauncher/MacroExpansion.h"
#include "common/ErrorHandling.h"
#include "common/FileUtils.h"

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
