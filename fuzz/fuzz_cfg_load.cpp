// CfgFile::load on arbitrary file contents. Every input is written to one temporary file and
// loaded; the model must match a plain re-reading of the same bytes by the file format's
// rules, hold only the known section and property constants and no empty list. A missing ']'
// must raise exactly the parse error of its line; any other exception is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "applauncher/CfgFile.h"
#include "common/ErrorHandling.h"

namespace {

typedef std::map<std::string, std::vector<std::string>> PlainProperties;
typedef std::map<std::string, PlainProperties> PlainModel;

// The file format's names, spelled out here rather than taken from the constants, so that a
// constant with a wrong text shows as a difference.
const std::set<std::string> sectionTexts = {
    "Application", "JavaOptions", "AppCDSJavaOptions", "AppCDSGenerateCacheJavaOptions",
    "ArgOptions",
};
const std::set<std::string> propertyTexts = {
    "app.version",   "app.mainjar",    "app.mainmodule", "app.mainclass",
    "app.classpath", "app.modulepath", "app.runtime",    "app.splash",
    "app.memory",    "arguments",      "java-options",   "app.cds",
};

const CfgFile::SectionName* const sectionConstants[] = {
    &SectionName::Application,       &SectionName::JavaOptions,
    &SectionName::AppCDSJavaOptions, &SectionName::AppCDSGenerateCacheJavaOptions,
    &SectionName::ArgOptions,
};
const CfgFile::PropertyName* const propertyConstants[] = {
    &PropertyName::version,   &PropertyName::mainjar,     &PropertyName::mainmodule,
    &PropertyName::mainclass, &PropertyName::classpath,   &PropertyName::modulepath,
    &PropertyName::runtime,   &PropertyName::splash,      &PropertyName::memory,
    &PropertyName::arguments, &PropertyName::javaOptions, &PropertyName::cds,
};

struct Expected {
    PlainModel model;
    long errorLine = 0;                // the line of a header without ']', 0 when the file parses
    std::set<std::string> headerNames; // every section name that a header line gave
};

std::vector<std::string> fileLines(const std::string& content) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < content.size();) {
        const size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The format read the plain way: a known section's occurrence that recorded anything
// replaces what the section held.
Expected readByTheRules(const std::string& content) {
    Expected expected;
    std::string section; // empty: no known section
    PlainProperties pending;
    const auto commit = [&] {
        if (!section.empty() && !pending.empty()) {
            expected.model[section] = pending;
        }
        pending.clear();
    };
    long lineNumber = 0;
    for (const std::string& line : fileLines(content)) {
        ++lineNumber;
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            const size_t end = line.rfind(']');
            if (end == std::string::npos) {
                expected.errorLine = lineNumber;
                return expected;
            }
            commit();
            const std::string name = line.substr(1, end - 1);
            expected.headerNames.insert(name);
            section = sectionTexts.count(name) ? name : std::string();
            continue;
        }
        size_t eq = 0;
        while ((eq = line.find('=', eq)) != std::string::npos && eq > 0 && line[eq - 1] == '\\') {
            ++eq;
        }
        const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
        if (!section.empty() && propertyTexts.count(name)) {
            pending[name].push_back(eq == std::string::npos ? std::string() : line.substr(eq + 1));
        }
    }
    commit();
    return expected;
}

bool isPropertyConstant(const CfgFile::PropertyName& name) {
    for (const CfgFile::PropertyName* constant : propertyConstants) {
        if (name.name() == constant->name()) {
            return true;
        }
    }
    return false;
}

PlainProperties toPlain(const CfgFile::Properties& properties) {
    PlainProperties plain;
    for (const auto& property : properties) {
        FUZZ_CHECK(isPropertyConstant(property.first));
        FUZZ_CHECK(!property.second.empty());
        plain[property.first.name()] = property.second;
    }
    return plain;
}

void checkModel(const CfgFile& cfg, const Expected& expected) {
    PlainModel model;
    for (const CfgFile::SectionName* section : sectionConstants) {
        FUZZ_CHECK(sectionTexts.count(section->name()));
        PlainProperties properties = toPlain(cfg.getProperties(*section));
        if (!properties.empty()) {
            model[section->name()] = properties;
        }
    }
    FUZZ_CHECK(model == expected.model);
    // No other section can be stored than one a header named; only the known ones may be.
    // The probe names live only during the lookup, which never keeps them.
    FUZZ_CHECK(cfg.getProperties(CfgFile::SectionName("")).empty());
    for (const std::string& name : expected.headerNames) {
        // A name with a NUL byte cannot be an Id (its text would end at the NUL).
        if (!sectionTexts.count(name) && name.find('\0') == std::string::npos) {
            FUZZ_CHECK(cfg.getProperties(CfgFile::SectionName(name.c_str())).empty());
        }
    }
}

// One file per process, rewritten for every input; TMPDIR lets the runner keep it in its
// scratch directory.
class InputFile {
public:
    InputFile() {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_cfg_load.XXXXXX";
        const int fd = mkstemp(&path[0]);
        FUZZ_CHECK(fd >= 0);
        close(fd);
    }
    ~InputFile() { unlink(path.c_str()); }

    const std::string& write(const std::string& content) const {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(file);
        FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), file) == content.size());
        FUZZ_CHECK(std::fclose(file) == 0);
        return path;
    }

private:
    std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const InputFile inputFile;
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string& path = inputFile.write(content);
    const Expected expected = readByTheRules(content);
    try {
        const CfgFile cfg = CfgFile::load(path);
        FUZZ_CHECK(expected.errorLine == 0);
        checkModel(cfg, expected);
    } catch (const KelvorErrorBase& e) {
        FUZZ_CHECK(expected.errorLine != 0);
        const std::string message = "Error parsing [" + path + "] file at " +
                                    std::to_string(expected.errorLine) + ": Missing ']' character";
        FUZZ_CHECK(e.rawMessage() == message);
    }
    return 0;
}
