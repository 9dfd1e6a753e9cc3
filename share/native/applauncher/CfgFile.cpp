#include "CfgFile.h"

#include <cstdint>
#include <fstream>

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
const CfgFile::PropertyName* const all[11] = {
    &version, &mainjar, &mainmodule, &mainclass, &classpath,   &modulepath,
    &runtime, &splash,  &memory,     &arguments, &javaOptions,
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
        if (name == id->name()) {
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

    void operator()(const std::string& name, const std::string& value) const {
        const CfgFile::PropertyName* property =
            state.currentSection == UnknownSection ? nullptr : findKnown(knownProperties, name);
        if (property) {
            state.pendingProperties[*property].push_back(value);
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

std::string applyMacrosOnce(std::string text, const CfgFile::Macros& macros) {
    for (const auto& macro : macros) {
        text = tstrings::replace(text, macro.first, macro.second);
    }
    return text;
}

// Why at most macros.size() + 2 passes: while no macro name is formed by a replacement text
// together with the bytes around it, a pass turns each name occurrence into a text that depends
// on the name alone. A name whose expansions never lead back to it is resolved within n passes,
// as a chain of such names cannot be longer than n. A name that keeps coming back lets the
// string settle only when it brings back nothing but itself and names that vanish, and those
// vanish within the same n passes; anything else grows or cycles forever. A settling string so
// shows no change by pass n + 1; the pass after that is margin. A name formed across the edge
// of an inserted text (a replacement ending in "$" before "APPDIR" in the value) escapes this
// reasoning, and no finite bound is safe for those: such a string may be cut to its first pass.
std::string expandString(const std::string& value, const CfgFile::Macros& macros) {
    const size_t maxPasses = macros.size() + 2;
    std::string before = value;
    std::string after = applyMacrosOnce(before, macros);
    const std::string firstPass = after;
    for (size_t passes = 1; after != before; ++passes) {
        if (passes == maxPasses) {
            return firstPass;
        }
        before.swap(after);
        after = applyMacrosOnce(before, macros);
    }
    return after;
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

CfgFile CfgFile::expandMacros(const Macros& macros) const {
    CfgFile copy(*this);
    for (auto& section : copy.data) {
        for (auto& property : section.second) {
            for (std::string& value : property.second) {
                value = expandString(value, macros);
            }
        }
    }
    return copy;
}

std::string CfgFile::asString(const Properties::value_type& property) {
    return property.second.empty() ? std::string() : property.second.back();
}

std::string CfgFile::asPathList(const Properties::value_type& property) {
    return tstrings::join(property.second.begin(), property.second.end(),
                          std::string(1, FileUtils::pathSeparator));
}

CfgFile CfgFile::load(const std::string& path, LoadObserver* observer) {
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
