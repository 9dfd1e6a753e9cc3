/*
 * Builds the property list of a bundle seal with libplist and writes it into the bundle. seal()
 * runs the whole path: entriesOf walks the tree and lets ruleOf judge what it finds, codeResources
 * turns entries and rules into XML, and writeCodeResources stores the bytes. Setting a node in a
 * dictionary hands it over to that dictionary, so codeResources frees the root alone.
 */
#include "SealWriter.h"

#include <plist/plist.h>
#include <regex.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "PlistBytes.h"
#include "TempDir.h"
#include "checker/signing/CodeDigest.h"

namespace fs = std::filesystem;

namespace SealWriter {

namespace {

plist_t dataOf(const std::string& bytes) {
    return plist_new_data(bytes.data(), bytes.size());
}

plist_t entryValue(const Entry& entry) {
    if (entry.legacyData) {
        return dataOf(entry.hash.value_or(""));
    }
    plist_t value = plist_new_dict();
    // The table points at the entry's own optionals, so an unset field leaves out its key instead
    // of writing empty data.
    const std::pair<const char*, const std::optional<std::string>*> data[] = {
        {"hash", &entry.hash}, {"hash2", &entry.hash2}, {"cdhash", &entry.cdhash}};
    for (const auto& [key, field] : data) {
        if (*field) {
            plist_dict_set_item(value, key, dataOf(**field));
        }
    }
    if (entry.requirement) {
        plist_dict_set_item(value, "requirement", plist_new_string(entry.requirement->c_str()));
    }
    if (entry.symlink) {
        plist_dict_set_item(value, "symlink", plist_new_string(entry.symlink->c_str()));
    }
    if (entry.optional) {
        plist_dict_set_item(value, "optional", plist_new_bool(1));
    }
    return value;
}

plist_t ruleValue(const Rule& rule) {
    // What counts is whether a weight is given, not its value: an explicit weight of 1 still
    // yields a dictionary.
    if (!rule.weight && !rule.omit && !rule.optional && !rule.nested) {
        return plist_new_bool(1);
    }
    plist_t value = plist_new_dict();
    const std::pair<const char*, bool> flags[] = {
        {"omit", rule.omit}, {"optional", rule.optional}, {"nested", rule.nested}};
    for (const auto& [key, set] : flags) {
        if (set) {
            plist_dict_set_item(value, key, plist_new_bool(1));
        }
    }
    if (rule.weight) {
        plist_dict_set_item(value, "weight", plist_new_real(*rule.weight));
    }
    return value;
}

// Whether the POSIX extended expression matches anywhere in `path`.
bool matches(const std::string& expression, const std::string& path) {
    regex_t regex;
    if (regcomp(&regex, expression.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        throw std::invalid_argument("no expression: " + expression);
    }
    const bool found = regexec(&regex, path.c_str(), 0, nullptr, 0) == 0;
    regfree(&regex);
    return found;
}

// The strict comparison keeps the first of equal weights, and a missing weight counts as 1. With
// the default rules, Resources/Base.lproj/a.strings matches at weights 1, 20, 1000 and 1010, and
// the last wins. Returns null when nothing matches; the result points into `rules`.
const Rule* ruleOf(const std::vector<Rule>& rules, const std::string& path) {
    const Rule* best = nullptr;
    for (const Rule& rule : rules) {
        const double weight = rule.weight.value_or(1);
        if (matches(rule.expression, path) && (!best || weight > best->weight.value_or(1))) {
            best = &rule;
        }
    }
    return best;
}

// The entry of a plain file or link at `file`, sealed as `path`.
Entry fileEntry(const fs::path& file, const std::string& path) {
    Entry entry;
    entry.path = path;
    // Links are tested first because reading one would hash the file it points to. A link gets no
    // hash, which also keeps it out of the legacy files dictionary.
    if (fs::is_symlink(file)) {
        entry.symlink = fs::read_symlink(file).string();
    } else {
        entry.hash = CodeDigest::sha1(readFile(file.string()));
        entry.hash2 = CodeDigest::sha256(readFile(file.string()));
    }
    return entry;
}

} // namespace

// The values after the expression are weight, omit, optional and nested. Info.plist, for example,
// also matches the top-level rule at 10, but its own omit rule at 20 outweighs that.
std::vector<Rule> defaultRules() {
    return {
        {"^.*"},
        {"^[^/]+$", 10, false, false, true},
        {"^(.*/)?\\.DS_Store$", 2000, true},
        {"^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
         "(Automator|Spotlight|LoginItems))/",
         10, false, false, true},
        {"^Info\\.plist$", 20, true},
        {"^PkgInfo$", 20, true},
        {"^Resources/", 20},
        {"^Resources/.*\\.lproj/", 1000, false, true},
        {"^Resources/Base\\.lproj/", 1010},
        {"^embedded\\.provisionprofile$", 20},
    };
}

std::string codeResources(const std::vector<Entry>& entries, const std::vector<Rule>& rules) {
    plist_t files = plist_new_dict();
    plist_t files2 = plist_new_dict();
    for (const Entry& entry : entries) {
        if (entry.hash) {
            plist_dict_set_item(files, entry.path.c_str(), dataOf(*entry.hash));
        }
        plist_dict_set_item(files2, entry.path.c_str(), entryValue(entry));
    }
    // The legacy rules are fixed and do not follow `rules`.
    plist_t legacyRules = plist_new_dict();
    plist_dict_set_item(legacyRules, "^.*", plist_new_bool(1));
    plist_t rules2 = plist_new_dict();
    for (const Rule& rule : rules) {
        plist_dict_set_item(rules2, rule.expression.c_str(), ruleValue(rule));
    }
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "files", files);
    plist_dict_set_item(root, "files2", files2);
    plist_dict_set_item(root, "rules", legacyRules);
    plist_dict_set_item(root, "rules2", rules2);
    std::string xml = xmlOf(root);
    plist_free(root);
    return xml;
}

std::vector<Entry> entriesOf(const std::string& contents, const std::vector<Rule>& rules,
                             const std::string& mainExecutable, const NestedCode& nested) {
    std::vector<Entry> entries;
    for (auto it = fs::recursive_directory_iterator(contents);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().lexically_relative(contents).generic_string();
        // Nested code is looked up before the rules, so it is listed even where an omit rule
        // matches.
        const auto code = nested.find(path);
        if (code != nested.end()) {
            Entry entry;
            entry.path = path;
            entry.cdhash = code->second;
            entry.requirement = "cdhash H\"" + CodeDigest::hex(code->second) + "\"";
            entries.push_back(entry);
            it.disable_recursion_pending();
            continue;
        }
        // The seal cannot hold its own hash. Only the top-level directory is skipped here; one
        // deeper down is judged by the rules like other paths.
        if (path == "_CodeSignature") {
            it.disable_recursion_pending();
            continue;
        }
        // Directories get no entry, but the walk still goes into them, even when an omit rule
        // matches the directory: each file is judged by its own path.
        const Rule* rule = ruleOf(rules, path);
        if (path != mainExecutable && rule && !rule->omit &&
            (it->is_symlink() || it->is_regular_file())) {
            entries.push_back(fileEntry(it->path(), path));
            entries.back().optional = rule->optional;
        }
    }
    return entries;
}

std::string writeCodeResources(const std::string& contents, const std::string& bytes) {
    const fs::path file = fs::path(contents) / "_CodeSignature/CodeResources";
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are handed to the file
    // before the path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
}

std::string seal(const std::string& contents, const std::string& mainExecutable,
                 const NestedCode& nested, const std::vector<Rule>& moreRules) {
    std::vector<Rule> rules = defaultRules();
    const std::vector<Entry> entries = entriesOf(contents, rules, mainExecutable, nested);
    // This has to stay below entriesOf, which passes the expressions it gets to regcomp.
    rules.insert(rules.end(), moreRules.begin(), moreRules.end());
    return writeCodeResources(contents, codeResources(entries, rules));
}

} // namespace SealWriter
