// CfgFile::expandMacros on macros and values taken from the input. The input is lines: the
// lines before a line "%%" are macros ("name=value", split at the first '='), the lines after
// it are values; without that line the values are the macros' own texts. The values are
// spread over the sections and properties. Each string is re-expanded here the plain way, by
// whole passes of all macros in byte order of their names, each name replaced left to right,
// while the text holds a name (the empty name held by every text) and until a pass changes
// nothing. A string still holding a name after 64 changing passes, or that a replacement would
// make longer than 1 MiB, never settles: it must get each macro name of its own text replaced
// once, left to right, the first name in byte order winning where two begin. A string without
// any macro name must come back unchanged. Inputs too costly to re-expand are skipped (see
// workBudget).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "applauncher/CfgFile.h"

namespace {

// The bounds after which the launcher gives a string up.
constexpr size_t maxChangingPasses = 64;
constexpr size_t maxLength = size_t(1) << 20;

// Inputs whose re-expansion here would scan more than this are skipped. The launcher's
// bounds allow a string 64 passes over up to 1 MiB each, which takes seconds under the
// sanitizers: inputs near them would take all the time and end in time-outs that show no
// fault. What reaches them is kept in the unit tests; what stays below them is compared here,
// the launcher's expansion under libFuzzer's time-out.
constexpr size_t workBudget = size_t(256) << 10;

constexpr size_t maxValues = 32;

const CfgFile::SectionName* const sections[] = {
    &SectionName::Application,       &SectionName::JavaOptions,
    &SectionName::AppCDSJavaOptions, &SectionName::AppCDSGenerateCacheJavaOptions,
    &SectionName::ArgOptions,
};
const CfgFile::PropertyName* const properties[] = {
    &PropertyName::version,   &PropertyName::mainjar,     &PropertyName::mainmodule,
    &PropertyName::mainclass, &PropertyName::classpath,   &PropertyName::modulepath,
    &PropertyName::runtime,   &PropertyName::splash,      &PropertyName::memory,
    &PropertyName::arguments, &PropertyName::javaOptions,
};
constexpr size_t sectionCount = sizeof(sections) / sizeof(sections[0]);
constexpr size_t propertyCount = sizeof(properties) / sizeof(properties[0]);

// The macros map holds its names in byte order: std::string compares its bytes as unsigned.
class Reexpansion {
public:
    explicit Reexpansion(const CfgFile::Macros& macros) : macros(macros) {}

    // What the launcher must make of `value`; nothing once the re-expansions of this input
    // have scanned more than workBudget bytes.
    std::optional<std::string> expand(const std::string& value) {
        std::string text = value;
        for (size_t changes = 0; holdsName(text); ++changes) {
            if (changes == maxChangingPasses) {
                return replaceOnce(value);
            }
            std::string next = text;
            for (const auto& [name, replacement] : macros) {
                if (name.empty()) {
                    continue;
                }
                work += next.size();
                if (work > workBudget) {
                    return std::nullopt;
                }
                if (!replaceAll(next, name, replacement)) {
                    return replaceOnce(value);
                }
            }
            if (next == text) {
                break;
            }
            text.swap(next);
        }
        return text;
    }

private:
    // Every occurrence, left to right, scanning on behind each inserted text; false when the
    // text would grow longer than maxLength.
    static bool replaceAll(std::string& text, const std::string& name,
                           const std::string& replacement) {
        std::string result;
        size_t copied = 0;
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, copied)) {
            result.append(text, copied, at - copied).append(replacement);
            copied = at + name.size();
            if (replacement.size() > name.size() &&
                result.size() + text.size() - copied > maxLength) {
                return false;
            }
        }
        text = result.append(text, copied, std::string::npos);
        return true;
    }

    bool holdsName(const std::string& text) const {
        return std::any_of(macros.begin(), macros.end(),
                           [&](const auto& m) { return text.find(m.first) != std::string::npos; });
    }

    // One walk over the value: at each byte the first macro in name order whose name begins
    // there is replaced, and the walk goes on behind the name.
    std::string replaceOnce(const std::string& value) const {
        std::string result;
        for (size_t at = 0; at < value.size();) {
            const auto macro = std::find_if(macros.begin(), macros.end(), [&](const auto& m) {
                return !m.first.empty() && value.compare(at, m.first.size(), m.first) == 0;
            });
            if (macro == macros.end()) {
                result += value[at++];
            } else {
                result += macro->second;
                at += macro->first.size();
            }
        }
        return result;
    }

    const CfgFile::Macros& macros;
    size_t work = 0;
};

bool holdsAnyName(const std::string& value, const CfgFile::Macros& macros) {
    for (const auto& macro : macros) {
        if (!macro.first.empty() && value.find(macro.first) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct Input {
    CfgFile::Macros macros;
    std::vector<std::string> values;
};

Input readInput(const std::string& content) {
    Input input;
    const std::vector<std::string> lines = splitLines(content);
    const auto divider = std::find(lines.begin(), lines.end(), "%%");
    for (auto line = lines.begin(); line != divider; ++line) {
        const size_t eq = line->find('=');
        input.macros[line->substr(0, eq)] =
            eq == std::string::npos ? std::string() : line->substr(eq + 1);
    }
    if (divider != lines.end()) {
        input.values.assign(divider + 1, lines.end());
    } else {
        for (const auto& macro : input.macros) {
            input.values.push_back(macro.second);
        }
    }
    if (input.values.size() > maxValues) {
        input.values.resize(maxValues);
    }
    return input;
}

// Value i goes to section i mod 5 and property i mod 12: twelve values reach every property.
std::map<std::pair<size_t, size_t>, tstring_array> spread(const std::vector<std::string>& values) {
    std::map<std::pair<size_t, size_t>, tstring_array> lists;
    for (size_t i = 0; i != values.size(); ++i) {
        lists[{i % sectionCount, i % propertyCount}].push_back(values[i]);
    }
    return lists;
}

const tstring_array* findList(const CfgFile& cfg, std::pair<size_t, size_t> slot) {
    const CfgFile::Properties& props = cfg.getProperties(*sections[slot.first]);
    const auto it = props.find(*properties[slot.second]);
    return it == props.end() ? nullptr : &it->second;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input input = readInput(std::string(reinterpret_cast<const char*>(data), size));
    const auto lists = spread(input.values);

    Reexpansion reexpansion(input.macros);
    std::map<std::pair<size_t, size_t>, std::vector<std::string>> expected;
    for (const auto& [slot, list] : lists) {
        for (const std::string& value : list) {
            const std::optional<std::string> expanded = reexpansion.expand(value);
            if (!expanded) {
                return 0;
            }
            expected[slot].push_back(*expanded);
        }
    }

    CfgFile cfg;
    for (const auto& [slot, list] : lists) {
        cfg.setPropertyValue(*sections[slot.first], *properties[slot.second], list);
    }
    const CfgFile result = cfg.expandMacros(input.macros);

    std::vector<size_t> propertiesPerSection(sectionCount);
    for (const auto& [slot, list] : lists) {
        ++propertiesPerSection[slot.first];
        const tstring_array* original = findList(cfg, slot);
        FUZZ_CHECK(original && *original == list);
        const tstring_array* expanded = findList(result, slot);
        FUZZ_CHECK(expanded && expanded->size() == list.size());
        for (size_t i = 0; i != list.size(); ++i) {
            FUZZ_CHECK((*expanded)[i] == expected[slot][i]);
            if (!holdsAnyName(list[i], input.macros)) {
                FUZZ_CHECK((*expanded)[i] == list[i]);
            }
        }
    }
    for (size_t s = 0; s != sectionCount; ++s) {
        FUZZ_CHECK(result.getProperties(*sections[s]).size() == propertiesPerSection[s]);
    }
    return 0;
}
