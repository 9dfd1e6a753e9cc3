// The launcher configuration as a value: sections of properties, each property an ordered list
// of strings, under a fixed set of section and property names. load() reads the ".cfg" file
// beside the application; the launcher then expands the path macros and reads the values.
// A CfgFile owns its strings; its names only point to static texts.
#ifndef KELVOR_APPLAUNCHER_CFGFILE_H
#define KELVOR_APPLAUNCHER_CFGFILE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "applauncher/MacroExpansion.h"
#include "common/tstrings.h"

class CfgFile {
public:
    // A section or property name. It points to a NUL-terminated text of static lifetime and
    // never owns it. Names compare by their texts, byte by byte and case-sensitively, so two
    // names are equal wherever their texts are stored. Make them only from the constants in
    // the namespaces SectionName and PropertyName below.
    template <class Tag>
    class Id {
    public:
        explicit constexpr Id(const char* text) : text(text) {}

        const char* name() const { return text; }

        bool operator==(const Id& other) const { return std::strcmp(text, other.text) == 0; }
        bool operator!=(const Id& other) const { return !(*this == other); }
        // Byte-wise lexicographic; a proper prefix sorts first.
        bool operator<(const Id& other) const { return std::strcmp(text, other.text) < 0; }

    private:
        const char* text;
    };

    // Keep section names and property names apart as types.
    struct SectionNameTag {};
    struct PropertyNameTag {};
    typedef Id<SectionNameTag> SectionName;
    typedef Id<PropertyNameTag> PropertyName;

    // A section's properties, ascending by property name. One element is a property entry.
    typedef std::map<PropertyName, tstring_array> Properties;
    // Macro name -> replacement text, applied in ascending order of the names.
    typedef MacroExpansion::Macros Macros;

    // The properties of `sectionName`, or an empty map when the section is absent. The
    // reference stays valid while this object lives and is not changed.
    const Properties& getProperties(const SectionName& sectionName) const;

    // Makes `value` the whole list of the property, creating the section and the property when
    // absent; an earlier list is replaced, never appended to. Returns this object.
    CfgFile& setPropertyValue(const SectionName& sectionName, const PropertyName& name,
                              const tstring_array& value);

    // A copy with every string of every property expanded by one MacroExpansion of `macros`
    // (MacroExpansion.h: the passes, their bounds and what a string that never settles gets).
    // This object is unchanged.
    CfgFile expandMacros(const Macros& macros) const&;
    // The same for a configuration that is not needed unexpanded (a temporary, as from load()):
    // its own strings are expanded and moved into the result, and none is copied.
    CfgFile expandMacros(const Macros& macros) &&;

    // The values of the property in `properties`, or null when it is not set. Valid while the
    // map lives and is not changed.
    static const tstring_array* findValues(const Properties& properties, const PropertyName& name);

    // The last value of the property in `properties`, so the last occurrence in the file wins;
    // nothing when the property is not set. A property set to an empty list (which no file
    // gives) has the empty string, as asString() gives it.
    static std::optional<std::string> findLastValue(const Properties& properties,
                                                    const PropertyName& name);

    // The last string of the entry's list, as findLastValue; an empty string for an empty list.
    static std::string asString(const Properties::value_type& property);

    // The strings joined by FileUtils::pathSeparator; empty strings are kept.
    static std::string asPathList(const tstring_array& values);
    static std::string asPathList(const Properties::value_type& property);

    // Told by load() what becomes of each line, for tools that explain a configuration. The
    // launcher itself passes none, so the parse costs it nothing extra.
    class LoadObserver {
    public:
        enum DropReason {
            OUTSIDE_SECTION,  // before the first section header
            UNKNOWN_SECTION,  // in a section whose name is not a known one
            UNKNOWN_PROPERTY, // a name that is not a known one
            NAME_WITH_SPACES, // a known name with spaces or tabs around it
            ESCAPED_EQUALS,   // a name holding "\\=", which never splits a line
        };

        virtual ~LoadObserver() = default;
        // Every line read, before it is handled; `lineNumber` counts from 1.
        virtual void lineRead(int lineNumber, const std::string& line) = 0;
        // A header line; `known` is null for a section whose properties are dropped.
        virtual void sectionStarted(int lineNumber, const std::string& name,
                                    const SectionName* known) = 0;
        virtual void propertyRecorded(int lineNumber, const SectionName& section,
                                      const PropertyName& name) = 0;
        virtual void propertyDropped(int lineNumber, const std::string& name,
                                     DropReason reason) = 0;
    };

    // The most bytes load() reads, all of them held at once. A configuration that a packager
    // writes holds a few KiB; the bound is far above that, above even a generated configuration
    // of a million sections (34 MiB) that a launch still takes, and keeps a start from reading
    // without end.
    static constexpr size_t maxFileSize = size_t(64) << 20;

    // Parses the file at `path`, read whole and split into lines in memory. Only the known
    // section and property names are kept, values exactly as read; `observer`, when given,
    // hears about every line. Throws KelvorError when the path names something else than a
    // regular file (nothing read then), when the file cannot be opened, holds more than
    // maxFileSize bytes or cannot be read up to its end, or when a section header lacks ']'.
    static CfgFile load(const std::string& path, LoadObserver* observer = nullptr);

    // The number load() gives the line after the one numbered `lineNumber`. The counter is 32
    // bits wide and stops at its largest value, so that no line of a file of more than 2^31 - 1
    // lines is ever reported with a negative number.
    static std::int32_t nextLineNumber(std::int32_t lineNumber);

private:
    // Ascending by section name; never holds a section with the empty name.
    std::map<SectionName, Properties> data;
    // Always empty: what getProperties hands out for an absent section.
    Properties emptyProperties;
};

// The known names, defined here once: constant-initialised, so usable from any static
// initialiser, and one object each in the whole program.
namespace SectionName {
inline constexpr CfgFile::SectionName Application("Application");
inline constexpr CfgFile::SectionName JavaOptions("JavaOptions");
inline constexpr CfgFile::SectionName AppCDSJavaOptions("AppCDSJavaOptions");
inline constexpr CfgFile::SectionName
    AppCDSGenerateCacheJavaOptions("AppCDSGenerateCacheJavaOptions");
inline constexpr CfgFile::SectionName ArgOptions("ArgOptions");
// Every section name above, by address.
inline constexpr const CfgFile::SectionName* all[5] = {
    &Application, &JavaOptions, &AppCDSJavaOptions, &AppCDSGenerateCacheJavaOptions, &ArgOptions,
};
} // namespace SectionName

namespace PropertyName {
inline constexpr CfgFile::PropertyName version("app.version");
inline constexpr CfgFile::PropertyName mainjar("app.mainjar");
inline constexpr CfgFile::PropertyName mainmodule("app.mainmodule");
inline constexpr CfgFile::PropertyName mainclass("app.mainclass");
inline constexpr CfgFile::PropertyName classpath("app.classpath");
inline constexpr CfgFile::PropertyName modulepath("app.modulepath");
inline constexpr CfgFile::PropertyName runtime("app.runtime");
inline constexpr CfgFile::PropertyName splash("app.splash");
inline constexpr CfgFile::PropertyName memory("app.memory");
inline constexpr CfgFile::PropertyName arguments("arguments");
inline constexpr CfgFile::PropertyName javaOptions("java-options");
// "app.cds": "auto" lets the launcher manage a class-data archive (ClassDataSharing.h).
inline constexpr CfgFile::PropertyName cds("app.cds");
// Every property name above, by address.
inline constexpr const CfgFile::PropertyName* all[12] = {
    &version, &mainjar, &mainmodule, &mainclass, &classpath,   &modulepath,
    &runtime, &splash,  &memory,     &arguments, &javaOptions, &cds,
};
} // namespace PropertyName

#endif // KELVOR_APPLAUNCHER_CFGFILE_H
