// The seal of an application bundle: Contents/_CodeSignature/CodeResources, a property list
// that the signing of the bundle writes and whose hash the main executable's signature holds.
// Its "files2" dictionary lists each sealed file (paths relative to Contents) with what it
// must be: "hash2" (the SHA-256 of a plain file), "cdhash" with "requirement" (nested code,
// judged by the hash of its code directory), "symlink" (a link's target), optionally
// "optional"; its "rules2" dictionary maps regular expressions (POSIX extended) over those
// paths to rules, of which those with "omit" leave files out of the seal. macOS reports a
// bundle whose files do not match it as damaged.
#ifndef KELVOR_CHECKER_SIGNING_BUNDLESEAL_H
#define KELVOR_CHECKER_SIGNING_BUNDLESEAL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "checker/formats/BundleFiles.h"

class BundleSeal {
public:
    // Bounds of what is read: the property list's size, its nesting and the values it would
    // make (measured by PropertyList before the library parses it), the number of rules and
    // the length of each expression.
    static constexpr size_t maxFileSize = 64u << 20;
    static constexpr size_t maxNesting = 512;
    static constexpr uint64_t maxValues = 1000000;
    static constexpr size_t maxRules = 256;
    static constexpr size_t maxRuleLength = 1024;
    // The memory each rule's expression may take to be compiled and matched. The largest rule
    // that signing writes compiles to about 100 instructions and matches in 64 KiB; this takes
    // programs some hundred times that size, while all rules of a seal together stay within
    // 64 MiB. When matching would need more, the matcher does without its cache, more slowly
    // but still in linear time; only an expression whose program alone is too large is refused.
    static constexpr int64_t maxRuleMemory = 256 << 10;

    // A rule left out of the seal's rules because its expression cannot be matched.
    struct RefusedRule {
        std::string expression;
        std::string reason; // a clause about "it", the expression
    };

    struct Problem {
        enum Kind {
            CHANGED,       // sealed, but its content, link target or code no longer matches
            MISSING,       // sealed and not optional, but gone
            NOT_SEALED,    // under Contents, not in the seal and no omit rule covers it
            LEAVES_BUNDLE, // a symbolic link, sealed or not, that leads out of the bundle or loops
            NOT_READ       // nested code the seal lists that cannot be read, so is not judged
        };
        Kind kind;
        std::string path; // relative to Contents, as the seal spells it
        std::string reason;
    };

    // Why a seal that is there was not read.
    struct ReadProblem {
        enum Kind {
            NOT_LOOKED_AT, // a binary property list: signing writes the seal as XML, and only
                           // XML is read, since the property list library cannot iterate a
                           // binary dictionary whose keys hold a NUL safely
            UNREADABLE     // anything else that keeps it from being read as a seal
        };
        Kind kind;
        std::string reason; // of the file as "it", e.g. "it is larger than 64 MiB"
    };
    // What read() found: a seal, a problem, or neither (defined below the class, which it holds).
    struct Found;

    // The seal of the bundle whose Contents directory is `contents`, read through `files` as
    // signing reads it: neither a seal nor a problem when it has no
    // Contents/_CodeSignature/CodeResources. UNREADABLE, with the reason, when
    // the file is there but cannot be read as a seal: too large, unreadable, not a dictionary,
    // nested too deep or of too many values, an entry of the wrong shape or whose path leaves
    // Contents, too many rules, a rule too long; NOT_LOOKED_AT for a binary property list, or
    // when the check's budget ran out before it was read. A
    // rule whose expression is refused (see PosixExtendedRegex) or over maxRuleMemory is no
    // problem of the seal: it is left out of the rules and listed in refusedRules(). Throws
    // nothing but std::bad_alloc.
    static Found read(const BundleFiles& files, const std::string& contents);

    // Out of line: the entries and rules are complete only there.
    BundleSeal(const BundleSeal&);
    BundleSeal(BundleSeal&&) noexcept;
    BundleSeal& operator=(const BundleSeal&);
    BundleSeal& operator=(BundleSeal&&) noexcept;
    ~BundleSeal();

    // The raw bytes of the CodeResources file, which the main executable's special slot hashes.
    const std::string& bytes() const { return file; }

    // The rules whose expressions are not matched, in the seal's order.
    const std::vector<RefusedRule>& refusedRules() const { return refused; }

    // The paths (relative to Contents) of the nested code the seal lists by its code hash, in
    // the seal's order.
    std::vector<std::string> nestedCode() const;

    // What the nested code at a path the seal lists by its code hash is now.
    struct NestedCode {
        enum Kind {
            MATCHES, // a code directory of it hashes to the sealed code hash
            CHANGED, // it is Mach-O code, or a file, of which none does
            NO_CODE, // what lies there holds no code: `reason` says what it is instead
            UNREAD   // it cannot be read: `reason` says why
        };
        Kind kind;
        std::string reason;
    };
    // `path` absolute, `cdhash` as the seal holds it.
    using CodeJudge = std::function<NestedCode(const std::string& path, const std::string& cdhash)>;

    // How far judge() walks under Contents: entries looked at, and levels below Contents
    // (Contents/a being one).
    struct WalkBounds {
        size_t maxEntries;
        unsigned maxDepth;
    };

    // Judges the bundle whose directory is `bundle` against the seal, looking at its files
    // through `files` as signing does: every sealed entry, and every regular file and symbolic
    // link under `contents` (the main executable `mainExecutable`, relative to Contents, and
    // _CodeSignature aside). `judgeCode(path, cdhash)` says whether the nested code at `path`
    // (absolute) has a code directory whose hash starts with `cdhash`; a sealed entry of code
    // that is now a link is CHANGED without asking. Every link the walk meets, sealed or not,
    // that leads out of `bundle` or loops (see BundleLinks) is LEAVES_BUNDLE. Problems come in
    // path order. A file is judged by the rule of highest weight that matches its
    // path (of equal ones the first in the seal); a file no rule matches lies outside the
    // seal, as for macOS. A sealed entry whose way runs through a link does not match, and
    // nothing outside the bundle is read. The walk never follows a link, does not enter nested
    // code that the seal lists (that code has its own seal), and stops at `bounds`: what lies
    // beyond is not judged. When a rule was refused, which rule a file falls under is not
    // known, and no file is judged NOT_SEALED; sealed entries and links still are. Once the
    // check's budget has run out, an entry whose hash or code could not be had is not judged.
    // Throws nothing but std::bad_alloc and what `judgeCode` throws.
    std::vector<Problem> judge(const BundleFiles& files, const std::string& bundle,
                               const std::string& contents, const std::string& mainExecutable,
                               WalkBounds bounds, const CodeJudge& judgeCode) const;

private:
    struct Entry;
    struct Rule;
    BundleSeal() = default;
    // The seal that `file` holds; throws ReadProblem when it holds none.
    static BundleSeal parse(std::string file);
    // The rule of highest weight whose expression matches `path`, or null.
    const Rule* ruleFor(const std::string& path) const;

    std::string file;
    std::vector<Entry> entries;
    std::vector<Rule> rules;
    std::vector<RefusedRule> refused;
};

struct BundleSeal::Found {
    std::optional<BundleSeal> seal;
    std::optional<ReadProblem> problem;
};

#endif // KELVOR_CHECKER_SIGNING_BUNDLESEAL_H
