// The FileUtils path helpers on paths from the input, one per line (at most 64 lines): for
// each path the properties that the splitting rules imply, for each neighbouring pair the
// joining rules, and for all of them the path builder. Properties, not a second copy of the
// code: each one follows from the rules for '/' and '\\' as separators.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "common/FileUtils.h"

namespace {

using namespace FileUtils;

constexpr size_t maxPaths = 64;

bool isSep(char c) {
    return c == '/' || c == '\\';
}

bool hasSep(const std::string& s) {
    return std::any_of(s.begin(), s.end(), isSep);
}

bool allSeps(const std::string& s) {
    return std::all_of(s.begin(), s.end(), isSep);
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Ends with a separator and a dot: the path names the directory in front of them.
bool endsWithSepDot(const std::string& s) {
    return s.size() >= 2 && s.back() == '.' && isSep(s[s.size() - 2]);
}

// Every run of separators as one '/': the same file for the operating system.
std::string collapse(const std::string& s) {
    std::string out;
    for (size_t i = 0; i != s.size(); ++i) {
        if (!isSep(s[i])) {
            out += s[i];
        } else if (i == 0 || !isSep(s[i - 1])) {
            out += '/';
        }
    }
    return out;
}

void checkBasename(const std::string& p) {
    const std::string b = basename(p);
    FUZZ_CHECK(!hasSep(b));
    FUZZ_CHECK(endsWith(p, b));
    FUZZ_CHECK(hasSep(p) ? isSep(p[p.size() - b.size() - 1]) : b == p);
}

void checkDirname(const std::string& p) {
    const std::string d = dirname(p);
    const std::string b = basename(p);
    FUZZ_CHECK(d.empty() || !isSep(d.back()));
    FUZZ_CHECK(startsWith(p, d));
    if (!hasSep(p)) {
        FUZZ_CHECK(d.empty());
    }
    if (endsWithSepDot(p)) {
        // The trailing "/." is looked through once.
        const std::string q = p.substr(0, p.size() - 2);
        if (!endsWithSepDot(q)) {
            FUZZ_CHECK(d == dirname(q));
        }
        return;
    }
    // The rest of the path is one run of separators and the base name.
    const std::string between = p.substr(d.size(), p.size() - d.size() - b.size());
    FUZZ_CHECK(allSeps(between));
    FUZZ_CHECK(d.empty() ? allSeps(p.substr(0, p.size() - b.size())) : !between.empty());
    if (b.empty()) {
        FUZZ_CHECK(d == removeTrailingSlash(p));
    } else if (!d.empty()) {
        FUZZ_CHECK(combinePath(d, b) == d + "/" + b);
        FUZZ_CHECK(collapse(combinePath(d, b)) == collapse(p));
    }
    // A trailing "/." adds nothing as long as the path has none of its own.
    FUZZ_CHECK(dirname(p + "/.") == d);
    FUZZ_CHECK(dirname(p + "\\.") == d);
}

void checkTrailingSlash(const std::string& p) {
    const std::string r = removeTrailingSlash(p);
    FUZZ_CHECK(r.empty() || !isSep(r.back()));
    FUZZ_CHECK(startsWith(p, r));
    FUZZ_CHECK(allSeps(p.substr(r.size())));
    FUZZ_CHECK(removeTrailingSlash(r) == r);
}

// The suffix from the base name alone: from its last dot, except for a name without a dot
// and a name whose only dots are its first two.
std::string expectedSuffix(const std::string& p) {
    const std::string name = basename(p);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (dot == 1 && name[0] == '.')) {
        return std::string();
    }
    return name.substr(dot);
}

void checkSuffix(const std::string& p, const std::string& other) {
    const std::string s = suffix(p);
    FUZZ_CHECK(s == expectedSuffix(p));
    FUZZ_CHECK(endsWith(p, s));
    FUZZ_CHECK(s.empty() || (s[0] == '.' && s.find('.', 1) == std::string::npos));
    FUZZ_CHECK(replaceSuffix(p, s) == p);
    FUZZ_CHECK(replaceSuffix(p, other) == p.substr(0, p.size() - s.size()) + other);
}

void checkNormalize(const std::string& p) {
    const std::string n = normalizePath(p);
    FUZZ_CHECK(n.find('\\') == std::string::npos);
    FUZZ_CHECK(n.size() == p.size());
    for (size_t i = 0; i != p.size(); ++i) {
        FUZZ_CHECK(n[i] == (p[i] == '\\' ? '/' : p[i]));
    }
    FUZZ_CHECK(normalizePath(n) == n);
}

void checkCombine(const std::string& a, const std::string& b) {
    const std::string c = combinePath(a, b);
    if (a.empty() || b.empty()) {
        FUZZ_CHECK(c == (a.empty() ? b : a));
        return;
    }
    FUZZ_CHECK(startsWith(c, removeTrailingSlash(a) + "/"));
    FUZZ_CHECK(endsWith(c, isSep(b[0]) ? b.substr(1) : b));
    FUZZ_CHECK(basename(c) == basename(b));
    FUZZ_CHECK(collapse(c) == collapse(a + "/" + b));
    // A plain component joined behind a directory splits off again.
    if (!hasSep(b) && b != ".") {
        FUZZ_CHECK(dirname(c) == removeTrailingSlash(a));
        FUZZ_CHECK(basename(c) == b);
    }
}

void checkAbsolute(const std::string& p, const std::string& cwd) {
    const std::string absolute = toAbsolutePath(p);
    FUZZ_CHECK(!p.empty() && isSep(p[0]) ? absolute == p : absolute == combinePath(cwd, p));
    FUZZ_CHECK(!absolute.empty() && isSep(absolute[0]));
}

std::vector<std::string> splitPaths(const std::string& content) {
    std::vector<std::string> lines;
    for (size_t start = 0; start <= content.size() && lines.size() < maxPaths;) {
        const size_t end = std::min(content.find('\n', start), content.size());
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string currentDirectory() {
    char buffer[4096] = {};
    FUZZ_CHECK(getcwd(buffer, sizeof(buffer)));
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string cwd = currentDirectory();
    const std::vector<std::string> paths =
        splitPaths(std::string(reinterpret_cast<const char*>(data), size));

    mkpath builder;
    std::string folded;
    for (size_t i = 0; i != paths.size(); ++i) {
        const std::string& p = paths[i];
        const std::string& next = paths[(i + 1) % paths.size()];
        for (char c : p) {
            FUZZ_CHECK(isDirSeparator(c) == isSep(c));
        }
        checkBasename(p);
        checkDirname(p);
        checkTrailingSlash(p);
        checkSuffix(p, next);
        checkNormalize(p);
        checkCombine(p, next);
        checkAbsolute(p, cwd);
        FUZZ_CHECK(stripExeSuffix(p) == p);
        builder << p;
        folded = combinePath(folded, p);
        FUZZ_CHECK(builder.str() == folded);
    }
    return 0;
}
