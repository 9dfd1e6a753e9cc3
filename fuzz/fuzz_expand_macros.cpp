// CfgFile::expandMacros on macros and values taken from the input. The input is lines: the
// lines before a line "%%" are macros ("name=value", split at the first '='), the lines after
// it are values; without that line the values are the macros' own texts. The values are
// spread over the sections and properties. Each string is re-expanded here the plain way,
// whole passes of all macros in byte order of their names until a pass changes nothing:
// - a string that settles within 63 changing passes must get what it settles to;
// - a string that still changes in its 65th pass, or that a pass would make longer than
//   1 MiB, never settles for the launcher: it must get each macro name of its own text
//   replaced once, left to right, the first name in byte order winning where two begin;
// - one that settles right after its 64th changing pass lies on the bound: the launcher makes
//   no 65th pass, so it must get what it settles to when the text after the 64th holds no macro
//   name (a macro with the empty name counts as held by every text), else each name replaced
//   once.
// A string without any macro name must come back unchanged. Inputs too costly to re-expand
// are skipped (see workBudget).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CfgFile.h"
#include "FuzzCheck.h"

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

typedef std::vector<std::pair<std::string, std::string>> MacroList;

struct Expected {
    enum Kind { SETTLED, NEVER_SETTLES, OVER_BUDGET } kind;
    std::string settled;  // SETTLED
    std::string replaced; // NEVER_SETTLES: each name of the value replaced once
};

class Reexpansion {
public:
    // The macros in ascending byte order of their names, the empty name left out (it
    // changes nothing).
    explicit Reexpansion(const CfgFile::Macros& macros) {
        for (const auto& macro : macros) {
            if (macro.first.empty()) {
                emptyName = true;
            } else {
                ordered.push_back(macro);
            }
        }
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
            return std::lexicographical_compare(
                a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                [](char x, char y) { return uint8_t(x) < uint8_t(y); });
        });
    }

    Expected expand(const std::string& value) {
        std::string text = value;
        for (size_t changes = 0;; ++changes) {
            std::string next = text;
            const PassEnd end = pass(next);
            if (end == OVER_BUDGET) {
                return {Expected::OVER_BUDGET, "", ""};
            }
            if (end == TOO_LONG) {
                return {Expected::NEVER_SETTLES, "", replaceOnce(value)};
            }
            if (next == text) {
                return changes < maxChangingPasses || !holdsName(next)
                           ? Expected{Expected::SETTLED, next, ""}
                           : Expected{Expected::NEVER_SETTLES, "", replaceOnce(value)};
            }
            if (changes == maxChangingPasses) { // the 65th pass still changed it
                return {Expected::NEVER_SETTLES, "", replaceOnce(value)};
            }
            text.swap(next);
        }
    }

private:
    enum PassEnd { DONE, TOO_LONG, OVER_BUDGET };

    PassEnd pass(std::string& text) {
        for (const auto& [name, replacement] : ordered) {
            const PassEnd end = replaceAll(text, name, replacement);
            if (end != DONE) {
                return end;
            }
        }
        return DONE;
    }

    // Every occurrence, left to right, scanning on behind each inserted text; the length of
    // the result is known before it is built.
    PassEnd replaceAll(std::string& text, const std::string& name, const std::string& replacement) {
        work += text.size();
        if (work > workBudget) {
            return OVER_BUDGET;
        }
        std::vector<size_t> matches;
        for (size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + name.size())) {
            matches.push_back(at);
        }
        if (replacement.size() > name.size() &&
            text.size() + matches.size() * (replacement.size() - name.size()) > maxLength) {
            return TOO_LONG;
        }
        std::string result;
        size_t copied = 0;
        for (size_t at : matches) {
            result.append(text, copied, at - copied).append(replacement);
            copied = at + name.size();
        }
        text = result.append(text, copied, std::string::npos);
        return DONE;
    }

    // Whether a macro name occurs in `text`, the empty name occurring in every text.
    bool holdsName(const std::string& text) const {
        return emptyName || std::any_of(ordered.begin(), ordered.end(), [&](const auto& m) {
                   return text.find(m.first) != std::string::npos;
               });
    }

    // One walk over the value: at each byte the first macro in name order whose name begins
    // there is replaced, and the walk goes on behind the name.
    std::string replaceOnce(const std::string& value) const {
        std::string result;
        for (size_t at = 0; at < value.size();) {
            const auto macro = std::find_if(ordered.begin(), ordered.end(), [&](const auto& m) {
                return value.compare(at, m.first.size(), m.first) == 0;
            });
            if (macro == ordered.end()) {
                result += value[at++];
            } else {
                result += macro->second;
                at += macro->first.size();
            }
        }
        return result;
    }

    MacroList ordered;
    bool emptyName = false;
    size_t work = 0;
};

bool matches(const std::string& expanded, const Expected& expected) {
    switch (expected.kind) {
    case Expected::SETTLED:
        return expanded == expected.settled;
    case Expected::NEVER_SETTLES:
        return expanded == expected.replaced;
    case Expected::OVER_BUDGET:
        break;
    }
    return false;
}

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
    std::map<std::pair<size_t, size_t>, std::vector<Expected>> expected;
    for (const auto& [slot, list] : lists) {
        for (const std::string& value : list) {
            expected[slot].push_back(reexpansion.expand(value));
            if (expected[slot].back().kind == Expected::OVER_BUDGET) {
                return 0;
            }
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
            FUZZ_CHECK(matches((*expanded)[i], expected[slot][i]));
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
