#include "checker/signing/BundleSeal.h"

#include <plist/plist.h>
#include <regex.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "checker/formats/PlistNesting.h"
#include "checker/signing/CodeDigest.h"
#include "common/FileReader.h"
#include "common/FileUtils.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& reason) {
    throw std::runtime_error(reason);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// A compiled expression, freed with the object.
class Expression {
public:
    explicit Expression(const std::string& text)
        : compiled(regcomp(&regex, text.c_str(), REG_EXTENDED | REG_NOSUB) == 0) {}
    ~Expression() {
        if (compiled) {
            regfree(&regex);
        }
    }
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    bool valid() const { return compiled; }
    bool matches(const std::string& path) const {
        return regexec(&regex, path.c_str(), 0, nullptr, 0) == 0;
    }

private:
    regex_t regex{};
    const bool compiled;
};

// The index just past the bracket expression that opens at `open`, whose first ']' (after a
// '^') is a member and whose classes ("[:alpha:]" and the like) may hold ']' too.
size_t pastBracket(const std::string& text, size_t open) {
    size_t i = open + 1;
    i += i < text.size() && text[i] == '^' ? 1 : 0;
    i += i < text.size() && text[i] == ']' ? 1 : 0;
    while (i < text.size() && text[i] != ']') {
        const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '[' && (kind == ':' || kind == '=' || kind == '.')) {
            const size_t close = text.find(std::string{kind, ']'}, i + 2);
            i = close == std::string::npos ? text.size() : close + 2;
        } else {
            ++i;
        }
    }
    return i + 1;
}

// Whether the expression refers back to a group ("\1" to "\9" outside bracket expressions):
// the C library takes them in extended expressions too, and matching them may take time
// exponential in the length of the path.
bool hasBackReference(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '[') {
            i = pastBracket(text, i);
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] >= '1' && text[i + 1] <= '9') {
                return true;
            }
            i += 2;
        } else {
            ++i;
        }
    }
    return false;
}

struct PlistFree {
    void operator()(plist_t plist) const { plist_free(plist); }
};
using Plist = std::unique_ptr<void, PlistFree>;

std::string bytesOf(const std::string& path) {
    std::error_code ec;
    if (fs::file_size(path, ec) > BundleSeal::maxFileSize && !ec) {
        fail("it is larger than " + std::to_string(BundleSeal::maxFileSize >> 20) + " MiB");
    }
    std::string bytes;
    if (const FileReader::Result read = FileReader::readWhole(path, BundleSeal::maxFileSize, bytes);
        read.failed()) {
        fail("it cannot be read: " + read.failure().text);
    }
    return bytes;
}

// The dictionary in `bytes`, never handed to the library when it nests deeper or would make
// more values than the seal's bounds.
Plist parseDictionary(const std::string& bytes) {
    const std::string noDictionary = "it is no property list of a dictionary";
    switch (PlistNesting::measure(bytes, {BundleSeal::maxNesting, BundleSeal::maxValues})) {
    case PlistNesting::Verdict::TOO_DEEP:
        fail("it nests arrays and dictionaries more than " +
             std::to_string(BundleSeal::maxNesting) + " levels deep");
    case PlistNesting::Verdict::TOO_MANY_VALUES:
        fail("it holds more than " + std::to_string(BundleSeal::maxValues) +
             " values, counting each reference to an element");
    case PlistNesting::Verdict::MALFORMED:
        fail(noDictionary);
    case PlistNesting::Verdict::FITS:
        break;
    }
    if (bytes.compare(0, 6, "bplist") == 0) {
        throw BundleSeal::NotRead("it is a binary property list, which signing never writes and "
                                  "the check does not read");
    }
    plist_t parsed = nullptr;
    if (!bytes.empty()) {
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    }
    Plist root(parsed);
    if (!root || plist_get_node_type(parsed) != PLIST_DICT) {
        fail(noDictionary);
    }
    return root;
}

// Calls `use` with each key and value of `dict` (none when it is null), in the list's order.
void forEachItem(plist_t dict, const std::function<void(const std::string&, plist_t)>& use) {
    if (!dict) {
        return;
    }
    plist_dict_iter raw = nullptr;
    plist_dict_new_iter(dict, &raw);
    const std::unique_ptr<void, decltype(&std::free)> iterator(raw, &std::free);
    for (;;) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, raw, &rawKey, &value);
        if (!rawKey) {
            return;
        }
        const std::string key = rawKey;
        std::free(rawKey);
        use(key, value);
    }
}

[[noreturn]] void failWrongType(const std::string& owner, const char* key) {
    fail(owner + " has a value of the wrong type for " + quoted(key));
}

// The item `key` of `dict`, null when there is none; throws, naming `owner`, when it is of
// another type than `type`.
plist_t itemOf(plist_t dict, const char* key, plist_type type, const std::string& owner) {
    const plist_t item = plist_dict_get_item(dict, key);
    if (item && plist_get_node_type(item) != type) {
        failWrongType(owner, key);
    }
    return item;
}

std::string bytesOfData(plist_t data) {
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(data, &length);
    return bytes ? std::string(bytes, length) : std::string();
}

std::optional<std::string> dataItem(plist_t dict, const char* key, const std::string& owner) {
    const plist_t item = itemOf(dict, key, PLIST_DATA, owner);
    return item ? std::optional<std::string>(bytesOfData(item)) : std::nullopt;
}

std::optional<std::string> stringItem(plist_t dict, const char* key, const std::string& owner) {
    const plist_t item = itemOf(dict, key, PLIST_STRING, owner);
    if (!item) {
        return std::nullopt;
    }
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    return text ? std::string(text, length) : std::string();
}

bool isTrue(plist_t boolean) {
    uint8_t value = 0;
    plist_get_bool_val(boolean, &value);
    return value != 0;
}

bool boolItem(plist_t dict, const char* key, const std::string& owner) {
    const plist_t item = itemOf(dict, key, PLIST_BOOLEAN, owner);
    return item && isTrue(item);
}

double weightOf(plist_t rule, const std::string& owner) {
    const plist_t weight = plist_dict_get_item(rule, "weight");
    if (!weight) {
        return 1;
    }
    if (plist_get_node_type(weight) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(weight, &value);
        return value;
    }
    if (plist_get_node_type(weight) != PLIST_UINT) {
        failWrongType(owner, "weight");
    }
    uint64_t value = 0;
    plist_get_uint_val(weight, &value);
    return static_cast<double>(value);
}

// Whether the path stays inside Contents: relative, without empty, "." or ".." components.
bool staysInside(const std::string& path) {
    size_t start = 0;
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
    if (*now == sealed) {
        return std::nullopt;
    }
    return changedContent(digest, sealed, *now);
}

std::optional<std::string> linkProblem(const std::string& path, fs::file_type type,
                                       const std::string& sealed) {
    if (type != fs::file_type::symlink) {
        return "it was sealed as a symbolic link to " + quoted(sealed) + " but is no link now";
    }
    std::error_code ec;
    const std::string now = fs::read_symlink(path, ec).string();
    if (ec) {
        return "it cannot be read";
    }
    if (now == sealed) {
        return std::nullopt;
    }
    return "its link target changed after signing (" + quoted(sealed) + " sealed, " + quoted(now) +
           " now)";
}

// Calls `visit` with the path relative to Contents and the type of each entry of `dir`, whose
// entries lie `level` levels below Contents, and enters each directory for which it returns
// true, until `seen` reaches the bound.
using Visit = std::function<bool(const std::string& relative, fs::file_type type)>;

void walk(const fs::path& dir, const std::string& prefix, unsigned level,
          BundleSeal::WalkBounds bounds, size_t& seen, const Visit& visit) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end && seen < bounds.maxEntries;
         it.increment(ec)) {
        ++seen;
        std::error_code statusError;
        const fs::file_type type = it->symlink_status(statusError).type();
        const std::string relative = prefix + it->path().filename().string();
        if (visit(relative, type) && type == fs::file_type::directory && level < bounds.maxDepth) {
            walk(it->path(), relative + "/", level + 1, bounds, seen, visit);
        }
    }
}

} // namespace

struct BundleSeal::Entry {
    std::string path;
    std::optional<std::string> hash; // SHA-1, of seals older than SHA-256
    std::optional<std::string> hash2;
    std::optional<std::string> cdhash;
    std::optional<std::string> symlink;
    bool optional = false;

    // A value of files2: data (a SHA-1 of old), or a dictionary.
    static Entry read(const std::string& path, plist_t value) {
        const std::string owner = "its entry " + quoted(path);
        if (!staysInside(path)) {
            fail(owner + " is no path inside Contents");
        }
        Entry entry;
        entry.path = path;
        if (plist_get_node_type(value) == PLIST_DATA) {
            entry.hash = bytesOfData(value);
            return entry;
        }
        if (plist_get_node_type(value) != PLIST_DICT) {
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

    std::optional<Problem>
    judge(const std::string& contents,
          const std::function<bool(const std::string&, const std::string&)>& codeMatches) const {
        const std::string absolute = FileUtils::mkpath() << contents << path;
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(absolute, ec).type();
        if (type == fs::file_type::not_found) {
            return optional ? std::nullopt
                            : std::optional<Problem>(
                                  {Problem::MISSING, path, "it was sealed but is missing"});
        }
        const std::optional<std::string> reason = problemOf(absolute, type, codeMatches);
        return reason ? std::optional<Problem>({Problem::CHANGED, path, *reason}) : std::nullopt;
    }

private:
    std::optional<std::string> problemOf(
        const std::string& absolute, fs::file_type type,
        const std::function<bool(const std::string&, const std::string&)>& codeMatches) const {
        if (symlink) {
            return linkProblem(absolute, type, *symlink);
        }
        if (cdhash) {
            return codeMatches(absolute, *cdhash)
                       ? std::nullopt
                       : std::optional<std::string>(
                             "its code changed after signing (no code directory of it hashes "
                             "to the sealed " +
                             CodeDigest::hex(*cdhash) + ")");
        }
        if (type == fs::file_type::symlink) {
            return "it was sealed as a file but is a symbolic link now";
        }
        if (type != fs::file_type::regular) {
            return "it was sealed as a file but is no regular file now";
        }
        if (hash2) {
            return digestProblem("SHA-256", *hash2, CodeDigest::sha256OfFile(absolute));
        }
        return digestProblem("SHA-1", *hash, CodeDigest::sha1OfFile(absolute));
    }
};

struct BundleSeal::Rule {
    std::shared_ptr<const Expression> expression;
    double weight = 1;
    bool omit = false;

    // A key and value of rules2: true, or a dictionary of which "omit" and "weight" matter
    // here ("optional" and "nested" say how signing seals a file, not whether it does).
    static Rule read(const std::string& text, plist_t value) {
        if (text.size() > maxRuleLength) {
            fail("a rule is longer than " + std::to_string(maxRuleLength) + " characters");
        }
        const std::string owner = "its rule " + quoted(text);
        if (hasBackReference(text)) {
            fail(owner + " holds a back-reference");
        }
        Rule rule{std::make_shared<const Expression>(text)};
        if (!rule.expression->valid()) {
            fail(owner + " is no valid extended regular expression");
        }
        if (plist_get_node_type(value) == PLIST_BOOLEAN && isTrue(value)) {
            return rule;
        }
        if (plist_get_node_type(value) != PLIST_DICT) {
            fail(owner + " is neither true nor a dictionary");
        }
        rule.weight = weightOf(value, owner);
        rule.omit = boolItem(value, "omit", owner);
        return rule;
    }
};

BundleSeal::BundleSeal(const BundleSeal&) = default;
BundleSeal::BundleSeal(BundleSeal&&) noexcept = default;
BundleSeal& BundleSeal::operator=(const BundleSeal&) = default;
BundleSeal& BundleSeal::operator=(BundleSeal&&) noexcept = default;
BundleSeal::~BundleSeal() = default;

std::optional<BundleSeal> BundleSeal::read(const std::string& contents) {
    const std::string path = FileUtils::mkpath() << contents << "_CodeSignature/CodeResources";
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
        return std::nullopt;
    }
    BundleSeal seal;
    seal.file = bytesOf(path);
    const Plist root = parseDictionary(seal.file);
    forEachItem(itemOf(root.get(), "files2", PLIST_DICT, "it"),
                [&seal](const std::string& key, plist_t value) {
                    seal.entries.push_back(Entry::read(key, value));
                });
    const plist_t rules2 = itemOf(root.get(), "rules2", PLIST_DICT, "it");
    if (rules2 && plist_dict_get_size(rules2) > maxRules) {
        fail("it has more than " + std::to_string(maxRules) + " rules");
    }
    forEachItem(rules2, [&seal](const std::string& key, plist_t value) {
        seal.rules.push_back(Rule::read(key, value));
    });
    return seal;
}

// Of rules of equal weight the first in the seal's order wins: signing writes the keys
// sorted, so it is the expression that sorts first.
const BundleSeal::Rule* BundleSeal::ruleFor(const std::string& path) const {
    const Rule* found = nullptr;
    for (const Rule& rule : rules) {
        if ((!found || rule.weight > found->weight) && rule.expression->matches(path)) {
            found = &rule;
        }
    }
    return found;
}

std::vector<BundleSeal::Problem>
BundleSeal::judge(const std::string& contents, const std::string& mainExecutable, WalkBounds bounds,
                  const std::function<bool(const std::string& path, const std::string& cdhash)>&
                      codeMatches) const {
    std::vector<Problem> problems;
    std::unordered_map<std::string, const Entry*> sealed;
    for (const Entry& entry : entries) {
        sealed.emplace(entry.path, &entry);
        if (std::optional<Problem> problem = entry.judge(contents, codeMatches)) {
            problems.push_back(std::move(*problem));
        }
    }
    size_t seen = 0;
    walk(contents, "", 1, bounds, seen, [&](const std::string& relative, fs::file_type type) {
        const auto listed = sealed.find(relative);
        if (relative == "_CodeSignature" || relative == mainExecutable) {
            return false;
        }
        if (type == fs::file_type::directory) {
            return listed == sealed.end() || !listed->second->cdhash;
        }
        if (listed != sealed.end() ||
            (type != fs::file_type::regular && type != fs::file_type::symlink)) {
            return false;
        }
        const Rule* rule = ruleFor(relative);
        if (rule && !rule->omit) {
            problems.push_back(
                {Problem::NOT_SEALED, relative, "it is not in the seal and no rule omits it"});
        }
        return false;
    });
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.path < b.path; });
    return problems;
}
