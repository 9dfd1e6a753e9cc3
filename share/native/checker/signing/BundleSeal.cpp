/*
 * Reads a bundle's seal and compares it with the files on disk, in both directions. Reading turns
 * the property list into entries and rules; whatever stops it on the way is thrown as a
 * ReadProblem, which read() catches and returns. Judging first checks each entry against its file,
 * then walks Contents for files that no entry names but a rule would have sealed, and for links
 * that lead out of the bundle. What the budget kept from being looked at is left unjudged rather
 * than reported as changed.
 */
#include "checker/signing/BundleSeal.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "checker/formats/PosixExtendedRegex.h"
#include "checker/formats/PropertyList.h"
#include "checker/signing/BundleLinks.h"
#include "checker/signing/CodeDigest.h"
#include "common/FileUtils.h"

namespace {

using PropertyList::Type;
using PropertyList::Value;

// The reason is a clause about "it", the seal. Being noreturn, this lets callers such as bytesOf()
// and weightOf() end without a return value.
[[noreturn]] void fail(const std::string& reason) {
    throw BundleSeal::ReadProblem{BundleSeal::ReadProblem::UNREADABLE, reason};
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

const char* const sealReader = "the seal reader";

// The bytes of the seal at `path`, read as signing reads it; nothing when there is none.
std::optional<std::string> bytesOf(const BundleFiles& files, const std::string& path) {
    BundleFiles::Bytes read =
        files.readWhole(path, BundleFiles::Resolve::AS_SIGNED, BundleSeal::maxFileSize, sealReader);
    if (!read.failure) {
        return std::move(read.bytes);
    }
    // A missing seal is an ordinary answer, and one the budget kept unread says nothing against
    // the bundle, so these two are kept apart from a seal that is there but cannot be read.
    switch (read.failure->kind) {
    case BundleFiles::Failure::NOT_FOUND:
        return std::nullopt;
    case BundleFiles::Failure::TOO_LARGE:
        fail("it is larger than " + std::to_string(BundleSeal::maxFileSize >> 20) + " MiB");
    case BundleFiles::Failure::BUDGET_SPENT:
        throw BundleSeal::ReadProblem{BundleSeal::ReadProblem::NOT_LOOKED_AT,
                                      "it was not read: " + read.failure->text};
    default:
        fail("it cannot be read: " + read.failure->text);
    }
}

// The dictionary in `bytes`, never handed to the library when it nests deeper or would make
// more values than the seal's bounds.
PropertyList::Document parseDictionary(const std::string& bytes) {
    // XML only, because parse() goes through the entries with forEachEntry(), which must not be
    // called on a list that may hold a NUL in a key.
    PropertyList::Parsed parsed =
        PropertyList::parse(bytes, {BundleSeal::maxNesting, BundleSeal::maxValues},
                            PropertyList::Forms::XML_ONLY, PropertyList::fileWording);
    if (parsed.refusal && parsed.refusal->kind == PropertyList::Refusal::OTHER_FORM) {
        throw BundleSeal::ReadProblem{BundleSeal::ReadProblem::NOT_LOOKED_AT,
                                      "it is a binary property list, which signing never writes "
                                      "and the check does not read"};
    }
    if (parsed.refusal) {
        fail(parsed.refusal->message);
    }
    // Without a refusal the dictionary is there: a Parsed holds exactly one of the two.
    return std::move(*parsed.dictionary);
}

[[noreturn]] void failWrongType(const std::string& owner, const char* key) {
    fail(owner + " has a value of the wrong type for " + quoted(key));
}

// The item `key` of `dict`, a null view when there is none; throws, naming `owner`, when it is
// of another type than `type`.
Value itemOf(Value dict, const char* key, Type type, const std::string& owner) {
    const Value item = dict.item(key);
    if (item && item.type() != type) {
        failWrongType(owner, key);
    }
    return item;
}

// A missing item gives nothing, since a null view has no data; an item of another type throws in
// itemOf(). The callers can therefore take nothing to mean "not in the seal".
std::optional<std::string> dataItem(Value dict, const char* key, const std::string& owner) {
    return itemOf(dict, key, Type::DATA, owner).data();
}

std::optional<std::string> stringItem(Value dict, const char* key, const std::string& owner) {
    return itemOf(dict, key, Type::STRING, owner).string();
}

bool boolItem(Value dict, const char* key, const std::string& owner) {
    return itemOf(dict, key, Type::BOOLEAN, owner).boolean().value_or(false);
}

// A rule without a weight weighs 1. The list may write the number as a real or as an integer; both
// become a double so that ruleFor() can compare them.
double weightOf(Value rule, const std::string& owner) {
    const Value weight = rule.item("weight");
    if (!weight) {
        return 1;
    }
    if (const std::optional<double> real = weight.real()) {
        return *real;
    }
    if (const std::optional<uint64_t> integer = weight.integer()) {
        return static_cast<double>(*integer);
    }
    failWrongType(owner, "weight");
}

// Whether the path stays inside Contents: relative, without empty, "." or ".." components.
bool staysInside(const std::string& path) {
    size_t start = 0;
    // The bound is inclusive so that an empty path, or the empty component after a trailing slash,
    // is still seen: for "a/" the second round starts at 2, the path's size, finds an empty
    // component and refuses the path. A leading slash is refused in the same way in the first
    // round.
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string changedContent(const char* digest, const std::string& sealed, const std::string& now) {
    return std::string("its content changed after signing (") + digest + " " +
           CodeDigest::hex(sealed) + " sealed, " + CodeDigest::hex(now) + " now)";
}

// Why a sealed file's content does not match its digest: `now` being nothing when it cannot
// be read.
std::optional<std::string> digestProblem(const char* digest, const std::string& sealed,
                                         const std::optional<std::string>& now) {
    if (!now) {
        return "it cannot be read";
    }
    // Both are raw digest bytes; they are turned into hex only for the message.
    if (*now == sealed) {
        return std::nullopt;
    }
    return changedContent(digest, sealed, *now);
}

using FileType = BundleFiles::Entry::Type;

// Compares the text of the link's target, not where it leads: a link that still says what was
// sealed has no problem here, even if linkLeaves() reports it during the walk.
std::optional<std::string> linkProblem(const BundleFiles& files, const std::string& path,
                                       FileType type, const std::string& sealed) {
    if (type != FileType::LINK) {
        return "it was sealed as a symbolic link to " + quoted(sealed) + " but is no link now";
    }
    const std::optional<std::string> now = files.linkTarget(path, sealReader);
    if (!now) {
        return "it cannot be read";
    }
    if (*now == sealed) {
        return std::nullopt;
    }
    return "its link target changed after signing (" + quoted(sealed) + " sealed, " + quoted(*now) +
           " now)";
}

// Why the link at `path` is one signing refuses: it leads out of `bundle` or loops; nothing
// when it stays inside, or the budget ran out on its way.
std::optional<std::string> linkLeaves(const BundleFiles& files, const std::string& bundle,
                                      const std::string& path) {
    const BundleLinks::Resolved resolved = BundleLinks::resolve(files, bundle, path);
    // INSIDE covers a target that does not exist, so a dangling link is no problem as long as it
    // points into the bundle.
    if (resolved.way != BundleLinks::Resolved::LEAVES &&
        resolved.way != BundleLinks::Resolved::LOOPS) {
        return std::nullopt;
    }
    const std::string target = files.linkTarget(path, sealReader).value_or("");
    return "it is a symbolic link to " + quoted(target) +
           (resolved.way == BundleLinks::Resolved::LEAVES
                ? ", which leads out of the bundle"
                : ", which loops (more than " + std::to_string(BundleLinks::maxLinks) +
                      " links on its way)");
}

// Calls `visit` with the path relative to Contents and the type of each entry of `dir`, whose
// entries lie `level` levels below Contents, and enters each directory for which it returns
// true, until `seen` reaches the bound. Links are entries, never followed.
using Visit = std::function<bool(const std::string& relative, FileType type)>;

// `seen` is shared by the whole recursion, so the bound holds for the tree and not for each
// directory. Levels count from 1 for the entries of Contents: with a maxDepth of 2, the entries of
// its direct subdirectories are visited, but none of their directories is entered.
void walk(const BundleFiles& files, const std::string& dir, const std::string& prefix,
          unsigned level, BundleSeal::WalkBounds bounds, size_t& seen, const Visit& visit) {
    const std::optional<std::vector<BundleFiles::Entry>> listed =
        files.list(dir, BundleFiles::Resolve::AS_SIGNED, "the seal's walk");
    if (!listed) {
        return;
    }
    for (const BundleFiles::Entry& entry : *listed) {
        if (seen >= bounds.maxEntries) {
            return;
        }
        ++seen;
        const std::string relative = prefix + entry.name;
        // The visit comes before the tests of type and depth, so a directory too deep to be
        // entered is still visited itself.
        if (visit(relative, entry.type) && entry.type == FileType::DIRECTORY &&
            level < bounds.maxDepth) {
            walk(files, FileUtils::mkpath() << dir << entry.name, relative + "/", level + 1, bounds,
                 seen, visit);
        }
    }
}

} // namespace

// One item of files2. An entry that read() returns holds at least one of the four values, and
// judge() uses just one of them: the link target first, then the code hash, then SHA-256, then
// SHA-1.
struct BundleSeal::Entry {
    std::string path;
    std::optional<std::string> hash; // SHA-1, of seals older than SHA-256
    std::optional<std::string> hash2;
    std::optional<std::string> cdhash;
    std::optional<std::string> symlink;
    bool optional = false;

    // A value of files2: data (a SHA-1 of old), or a dictionary.
    static Entry read(const std::string& path, Value value) {
        const std::string owner = "its entry " + quoted(path);
        // Checked before anything else because judge() appends the path to the Contents directory:
        // a ".." would lead the check to files outside it.
        if (!staysInside(path)) {
            fail(owner + " is no path inside Contents");
        }
        Entry entry;
        entry.path = path;
        if (value.type() == Type::DATA) {
            entry.hash = value.data();
            return entry;
        }
        if (value.type() != Type::DICTIONARY) {
            fail(owner + " is neither data nor a dictionary");
        }
        entry.hash = dataItem(value, "hash", owner);
        entry.hash2 = dataItem(value, "hash2", owner);
        entry.cdhash = dataItem(value, "cdhash", owner);
        entry.symlink = stringItem(value, "symlink", owner);
        entry.optional = boolItem(value, "optional", owner);
        if (!entry.hash && !entry.hash2 && !entry.cdhash && !entry.symlink) {
            fail(owner + " holds no hash, code hash or link target");
        }
        return entry;
    }

    // Nothing means that the entry matches, that it is optional and absent, or that the budget ran
    // out before it could be judged. `failure` is read only when there is no type.
    std::optional<Problem> judge(const BundleFiles& files, const std::string& contents,
                                 const CodeJudge& judgeCode) const {
        const std::string absolute = FileUtils::mkpath() << contents << path;
        std::optional<BundleFiles::Failure> failure;
        const std::optional<FileType> type = files.typeAsSigned(absolute, sealReader, failure);
        // Being optional excuses only a missing file: one that is there is judged like any other.
        if (!type && failure->kind == BundleFiles::Failure::NOT_FOUND) {
            return optional ? std::nullopt
                            : std::optional<Problem>(
                                  {Problem::MISSING, path, "it was sealed but is missing"});
        }
        if (!type && failure->kind == BundleFiles::Failure::BUDGET_SPENT) {
            return std::nullopt; // not judged: the check says where it stopped
        }
        if (!type && failure->kind == BundleFiles::Failure::THROUGH_LINK) {
            return Problem{Problem::CHANGED, path,
                           "the way to it runs through a symbolic link, which the seal does not "
                           "follow (" +
                               failure->text + ")"};
        }
        if (!type) {
            return Problem{Problem::CHANGED, path, "it cannot be read"};
        }
        // An entry with both a link target and a code hash is judged as a link.
        if (cdhash && !symlink) {
            return codeProblem(files, absolute, *type, judgeCode);
        }
        const std::optional<std::string> reason = problemOf(files, absolute, *type);
        return reason ? std::optional<Problem>({Problem::CHANGED, path, *reason}) : std::nullopt;
    }

private:
    std::optional<Problem> codeProblem(const BundleFiles& files, const std::string& absolute,
                                       FileType type, const CodeJudge& judgeCode) const {
        // Settled before the code is read, so judgeCode is never called for a link.
        if (type == FileType::LINK) {
            return Problem{Problem::CHANGED, path,
                           "it was sealed as code but is a symbolic link now"};
        }
        // A match counts even when the budget has run out by now; any other answer may come from a
        // partial read and is dropped in that case.
        const NestedCode code = judgeCode(absolute, *cdhash);
        // Code that the budget kept from being read whole is not judged.
        if (code.kind == NestedCode::MATCHES || files.budget().spent()) {
            return std::nullopt;
        }
        switch (code.kind) {
        case NestedCode::NO_CODE:
            return Problem{Problem::CHANGED, path,
                           "it was sealed as code but is " + code.reason + " now"};
        case NestedCode::UNREAD:
            return Problem{Problem::NOT_READ, path, code.reason};
        default:
            return Problem{Problem::CHANGED, path,
                           "its code changed after signing (no code directory of it hashes to "
                           "the sealed " +
                               CodeDigest::hex(*cdhash) + ")"};
        }
    }

    std::optional<std::string> problemOf(const BundleFiles& files, const std::string& absolute,
                                         FileType type) const {
        // Comes before the test for a link below, which would otherwise report each entry sealed
        // as a link.
        if (symlink) {
            return linkProblem(files, absolute, type, *symlink);
        }
        if (type == FileType::LINK) {
            return "it was sealed as a file but is a symbolic link now";
        }
        if (type != FileType::REGULAR) {
            return "it was sealed as a file but is no regular file now";
        }
        // SHA-1 is computed only when the entry has no SHA-256; when it has both, the SHA-1 is not
        // compared.
        const std::optional<std::string> now = hash2 ? CodeDigest::sha256OfFile(files, absolute)
                                                     : CodeDigest::sha1OfFile(files, absolute);
        if (!now && files.budget().spent()) {
            return std::nullopt; // not judged: the check says where it stopped
        }
        // `hash` is set whenever `hash2` is not: read() refuses an entry without any of the four
        // values, and those with a link target or a code hash have been dealt with before this
        // point.
        return digestProblem(hash2 ? "SHA-256" : "SHA-1", hash2 ? *hash2 : *hash, now);
    }
};

// One item of rules2: which paths it covers, how it ranks against other rules, and whether it
// leaves the files it covers out of the seal.
struct BundleSeal::Rule {
    // Shared because a compiled expression cannot be copied while a seal can: copies of a seal use
    // the same one.
    std::shared_ptr<const PosixExtendedRegex> expression;
    double weight = 1;
    bool omit = false;

    // A key and value of rules2: true, or a dictionary of which "omit" and "weight" matter
    // here ("optional" and "nested" say how signing seals a file, not whether it does). The
    // expression may be refused (its refusal() says why).
    static Rule read(const std::string& text, Value value) {
        // Tested before the expression is compiled, and before its text is quoted in any message.
        if (text.size() > maxRuleLength) {
            fail("a rule is longer than " + std::to_string(maxRuleLength) + " characters");
        }
        const std::string owner = "its rule " + quoted(text);
        Rule rule{std::make_shared<const PosixExtendedRegex>(text, maxRuleMemory)};
        // A plain true keeps the defaults, weight 1 and not omitted. A plain false is no
        // dictionary either and is refused below.
        if (value.boolean().value_or(false)) {
            return rule;
        }
        if (value.type() != Type::DICTIONARY) {
            fail(owner + " is neither true nor a dictionary");
        }
        rule.weight = weightOf(value, owner);
        rule.omit = boolItem(value, "omit", owner);
        return rule;
    }
};

// Defaulted here, below Entry and Rule, because copying, moving or destroying the seal's lists of
// them needs their full definitions.
BundleSeal::BundleSeal(const BundleSeal&) = default;
BundleSeal::BundleSeal(BundleSeal&&) noexcept = default;
BundleSeal& BundleSeal::operator=(const BundleSeal&) = default;
BundleSeal& BundleSeal::operator=(BundleSeal&&) noexcept = default;
BundleSeal::~BundleSeal() = default;

// Gives the seal, the problem that kept it from being read, or neither when the bundle has no
// seal. Only a ReadProblem is caught; other exceptions, such as std::bad_alloc, pass through to
// the caller.
BundleSeal::Found BundleSeal::read(const BundleFiles& files, const std::string& contents) {
    const std::string path = FileUtils::mkpath() << contents << "_CodeSignature/CodeResources";
    try {
        std::optional<std::string> bytes = bytesOf(files, path);
        if (!bytes) {
            return {};
        }
        return {parse(std::move(*bytes)), std::nullopt};
    } catch (const ReadProblem& problem) {
        return {std::nullopt, problem};
    }
}

BundleSeal BundleSeal::parse(std::string file) {
    BundleSeal seal;
    seal.file = std::move(file);
    // Must stay alive until the end of parse(), since each Value below is only a view into it.
    // Entries and rules copy out what they keep, so the seal does not depend on it afterwards.
    const PropertyList::Document document = parseDictionary(seal.file);
    // A seal without files2 gives a null view, which has no entries to visit, so it is read as one
    // that lists no files. A files2 that is no dictionary throws.
    itemOf(document.root(), "files2", Type::DICTIONARY, "it")
        .forEachEntry([&seal](const std::string& key, Value value) {
            seal.entries.push_back(Entry::read(key, value));
        });
    const Value rules2 = itemOf(document.root(), "rules2", Type::DICTIONARY, "it");
    // Counted before the first rule is read, so at most maxRules expressions are ever compiled,
    // each within maxRuleMemory.
    if (rules2.size() > maxRules) {
        fail("it has more than " + std::to_string(maxRules) + " rules");
    }
    rules2.forEachEntry([&seal](const std::string& key, Value value) {
        Rule rule = Rule::read(key, value);
        // An expression that cannot be compiled does not make the seal unreadable: it is set aside
        // with its reason, and judge() then reports no file as unsealed.
        if (const std::optional<std::string>& refusal = rule.expression->refusal()) {
            seal.refused.push_back({key, *refusal});
        } else {
            seal.rules.push_back(std::move(rule));
        }
    });
    return seal;
}

// Of rules of equal weight the first in the seal's order wins: signing writes the keys
// sorted, so it is the expression that sorts first.
const BundleSeal::Rule* BundleSeal::ruleFor(const std::string& path) const {
    const Rule* found = nullptr;
    for (const Rule& rule : rules) {
        // The weight is compared first, which spares matching rules that could not win. The
        // comparison is strict to keep the earlier of two equals: if rules of weight 1, 20 and 20
        // all match, the second replaces the first and the third leaves it in place.
        if ((!found || rule.weight > found->weight) && rule.expression->matches(path)) {
            found = &rule;
        }
    }
    return found;
}

// The paths are relative to Contents and in the seal's order. An entry that also holds a link
// target is included, though judge() treats it as a link.
std::vector<std::string> BundleSeal::nestedCode() const {
    std::vector<std::string> paths;
    for (const Entry& entry : entries) {
        if (entry.cdhash) {
            paths.push_back(entry.path);
        }
    }
    return paths;
}

// `mainExecutable` is relative to Contents, as the entries' paths are, since the walk compares it
// with relative paths. A link can be reported twice, once for its changed target and once for
// leading out of the bundle.
std::vector<BundleSeal::Problem>
BundleSeal::judge(const BundleFiles& files, const std::string& bundle, const std::string& contents,
                  const std::string& mainExecutable, WalkBounds bounds,
                  const CodeJudge& judgeCode) const {
    std::vector<Problem> problems;
    // Points into `entries`, which does not change during the call. The first entry with a given
    // path is the one kept.
    std::unordered_map<std::string, const Entry*> sealed;
    for (const Entry& entry : entries) {
        sealed.emplace(entry.path, &entry);
        if (std::optional<Problem> problem = entry.judge(files, contents, judgeCode)) {
            problems.push_back(std::move(*problem));
        }
    }
    size_t seen = 0;
    // What the visitor returns tells walk() whether to enter a directory; for anything else it has
    // no effect.
    walk(files, contents, "", 1, bounds, seen, [&](const std::string& relative, FileType type) {
        const auto listed = sealed.find(relative);
        // The signature's own directory and the main executable carry the signature, so the seal
        // does not have to list them. They are passed over here even when some rule covers them.
        if (relative == "_CodeSignature" || relative == mainExecutable) {
            return false;
        }
        if (type == FileType::DIRECTORY) {
            // A directory sealed by its code hash is judged as a whole through its entry. Entering
            // it would report each file of, say, a nested framework as missing from this seal.
            return listed == sealed.end() || !listed->second->cdhash;
        }
        if (type == FileType::LINK) {
            const std::string absolute = FileUtils::mkpath() << contents << relative;
            // Asked of every link the walk visits, listed or not, and before the early return
            // below, because a link can match the seal exactly and still lead out of the bundle.
            if (std::optional<std::string> reason = linkLeaves(files, bundle, absolute)) {
                problems.push_back({Problem::LEAVES_BUNDLE, relative, *reason});
            }
        }
        // Without every rule, which rule a file falls under is not known.
        if (listed != sealed.end() || !refused.empty() ||
            (type != FileType::REGULAR && type != FileType::LINK)) {
            return false;
        }
        // A file that no rule matches is not reported either: signing seals only what some rule
        // covers, so its absence from the seal is expected.
        const Rule* rule = ruleFor(relative);
        if (rule && !rule->omit) {
            problems.push_back(
                {Problem::NOT_SEALED, relative, "it is not in the seal and no rule omits it"});
        }
        return false;
    });
    // Brings what the entries and the walk found about one path together. The sort is stable, so
    // for equal paths the entry's problem stays ahead of the walk's.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.path < b.path; });
    return problems;
}
