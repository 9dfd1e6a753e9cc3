// Bundle seals (Contents/_CodeSignature/CodeResources) written as signing writes them, for tests
// that judge bundles against a seal: a property list of given entries and rules, or the seal of
// a whole directory tree under the rules signing uses for an application bundle.
#ifndef SEALWRITER_H
#define SEALWRITER_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace SealWriter {

// A value of files2, keyed by `path` (relative to Contents). Written as a dictionary of the
// fields that are set, or, with `legacyData`, as the bare data of `hash` (the oldest form).
struct Entry {
    std::string path;
    std::optional<std::string> hash = std::nullopt;  // SHA-1 of the content, binary
    std::optional<std::string> hash2 = std::nullopt; // SHA-256 of the content, binary
    std::optional<std::string> cdhash = std::nullopt;
    std::optional<std::string> requirement = std::nullopt;
    std::optional<std::string> symlink = std::nullopt;
    bool optional = false;
    bool legacyData = false;
};

// A key and value of rules2: written as true when nothing but the expression is set.
struct Rule {
    std::string expression;
    std::optional<double> weight = std::nullopt;
    bool omit = false;
    bool optional = false;
    bool nested = false;
};

// The rules2 that signing writes for an application bundle.
std::vector<Rule> defaultRules();

// The XML property list of a seal of `entries` and `rules` (in their order), with the legacy
// "files" (the SHA-1 of each entry that has one) and "rules" that signing writes beside them.
std::string codeResources(const std::vector<Entry>& entries, const std::vector<Rule>& rules);

// Nested code that a seal lists by the hash of its code directory: path relative to Contents
// -> cdhash (20 bytes).
using NestedCode = std::map<std::string, std::string>;

// The entries signing would write for the tree under `contents`: every regular file and
// symbolic link whose rule (the matching one of highest weight, the first of equal ones) is
// no omit rule, marked optional when its rule is; the paths of `nested` by their cdhash,
// without what lies under them; neither _CodeSignature nor `mainExecutable` (relative to
// Contents). Links are never followed. Files no rule matches are left out.
std::vector<Entry> entriesOf(const std::string& contents, const std::vector<Rule>& rules,
                             const std::string& mainExecutable, const NestedCode& nested = {});

// Writes `bytes` as contents/_CodeSignature/CodeResources; returns its path.
std::string writeCodeResources(const std::string& contents, const std::string& bytes);

// Seals the tree under `contents` as signing would with defaultRules(): writes the
// codeResources of entriesOf. `moreRules` are written after the default ones but seal no file:
// their expressions are never matched here, so that one the C library cannot compile in
// bounded memory can be written too. Returns the path of the file.
std::string seal(const std::string& contents, const std::string& mainExecutable,
                 const NestedCode& nested = {}, const std::vector<Rule>& moreRules = {});

} // namespace SealWriter

#endif // SEALWRITER_H
