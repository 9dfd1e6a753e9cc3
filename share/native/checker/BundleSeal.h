// The seal of an application bundle: Contents/_CodeSignature/CodeResources, a property list
// that the signing of the bundle writes and whose hash the main executable's signature holds.
// Its "files2" dictionary lists each sealed file (paths relative to Contents) with what it
// must be: "hash2" (the SHA-256 of a plain file), "cdhash" with "requirement" (nested code,
// judged by the hash of its code directory), "symlink" (a link's target), optionally
// "optional"; its "rules2" dictionary maps regular expressions (POSIX extended) over those
// paths to rules, of which those with "omit" leave files out of the seal. macOS reports a
// bundle whose files do not match it as damaged.
#ifndef BUNDLESEAL_H
#define BUNDLESEAL_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

class BundleSeal {
public:
    // Bounds of what is read: the property list's size and nesting (PlistNesting's limits),
    // the number of rules and the length of each expression.
    static constexpr size_t maxFileSize = 64u << 20;
    static constexpr size_t maxRules = 256;
    static constexpr size_t maxRuleLength = 1024;

    struct Problem {
        enum Kind {
            CHANGED,   // sealed, but its content, link target or code no longer matches
            MISSING,   // sealed and not optional, but gone
            NOT_SEALED // under Contents, not in the seal and no omit rule covers it
        };
        Kind kind;
        std::string path; // relative to Contents, as the seal spells it
        std::string reason;
    };

    // The seal of the bundle whose Contents directory is `contents`: nothing when it has no
    // Contents/_CodeSignature/CodeResources. Throws std::runtime_error, with the reason, when
    // the file is there but cannot be read as a seal (too large, not a dictionary, nested too
    // deep, a rule that is no valid expression).
    static std::optional<BundleSeal> read(const std::string& contents);

    // The raw bytes of the CodeResources file, which the main executable's special slot hashes.
    const std::string& bytes() const { return file; }

    // Judges the bundle against the seal: every sealed entry, and every regular file and
    // symbolic link under `contents` (the main executable `mainExecutable`, relative to
    // Contents, and _CodeSignature aside). `codeMatches(path, cdhash)` says whether the nested
    // code at `path` (absolute) has a code directory whose hash starts with `cdhash`. Problems
    // come in path order.
    std::vector<Problem>
    judge(const std::string& contents, const std::string& mainExecutable,
          const std::function<bool(const std::string& path, const std::string& cdhash)>&
              codeMatches) const;

private:
    BundleSeal() = default;
    std::string file;
    struct Entry;
    struct Rule;
    std::vector<Entry> entries;
    std::vector<Rule> rules;
};

#endif // BUNDLESEAL_H
