// A bundle's seal on any bytes: Contents/_CodeSignature/CodeResources of a small bundle is the
// input. Reading it gives either a problem, its reason a sentence about "it" (the file), or a
// seal, whose refused rules each say why about "it", the expression; judging the bundle against
// the seal names only paths inside Contents, each problem once, no file unsealed when a rule
// was refused, and no link leaving the bundle but those that do, whatever the seal's entries and
// expressions say; and reading and judging it spends what the budget allows a bundle of the
// seal's size.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "checker/DistributionCheck.h"
#include "checker/signing/BundleSeal.h"

namespace {

// Links that leave the bundle or loop, target and path relative to Contents; the bundle's other
// links stay inside it.
const std::pair<const char*, const char*> leavingLinks[] = {
    {"/etc", "Resources/absolute"},
    {"../../..", "Resources/up"},
    {"up/x", "Resources/through"},
    {"loop", "Resources/loop"},
};

// A bundle of a few files and links, made once per process in its scratch directory.
std::string makeContents() {
    const std::string contents = scratchDirectory() + "/Contents";
    for (const char* sub :
         {"", "/MacOS", "/app", "/_CodeSignature", "/Resources", "/Resources/en.lproj"}) {
        FUZZ_CHECK(mkdir((contents + sub).c_str(), 0700) == 0);
    }
    for (const char* file : {"/MacOS/Demo", "/app/Demo.cfg", "/Info.plist", "/Resources/a.icns",
                             "/Resources/en.lproj/x.strings"}) {
        std::ofstream(contents + file) << file;
    }
    for (const auto& [target, link] : leavingLinks) {
        FUZZ_CHECK(symlink(target, (contents + "/" + link).c_str()) == 0);
    }
    FUZZ_CHECK(symlink("a.icns", (contents + "/Resources/link").c_str()) == 0);
    FUZZ_CHECK(symlink("link", (contents + "/Resources/via").c_str()) == 0);
    return contents;
}

bool leaves(const std::string& path) {
    return std::any_of(std::begin(leavingLinks), std::end(leavingLinks),
                       [&path](const auto& link) { return path == link.second; });
}

// Relative, and no component steps out or stays: "a/../../x" would name a file elsewhere.
bool insideContents(const std::string& path) {
    if (path.empty() || path[0] == '/') {
        return false;
    }
    for (size_t at = 0; at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string component = path.substr(at, end - at);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        at = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { // NOLINT
    static const std::string contents = makeContents();
    writeInput(contents + "/_CodeSignature/CodeResources", data, size);
    CheckBudget budget = CheckBudget::unlimited();
    const BundleFiles files(scratchDirectory(), budget);
    const BundleSeal::Found found = BundleSeal::read(files, contents);
    FUZZ_CHECK(found.seal.has_value() != found.problem.has_value());
    if (found.problem) {
        const std::string& reason = found.problem->reason;
        FUZZ_CHECK(reason.compare(0, 2, "it") == 0 || reason.compare(0, 2, "a ") == 0);
        FUZZ_CHECK(found.problem->kind != BundleSeal::ReadProblem::NOT_LOOKED_AT ||
                   (size >= 6 && std::string(reinterpret_cast<const char*>(data), 6) == "bplist"));
        checkSpending(budget, size);
        return 0;
    }
    for (const BundleSeal::RefusedRule& rule : found.seal->refusedRules()) {
        FUZZ_CHECK(rule.reason.compare(0, 3, "it ") == 0);
    }
    std::set<std::string> seen;
    for (const BundleSeal::Problem& problem :
         found.seal->judge(files, scratchDirectory(), contents, "MacOS/Demo",
                           {DistributionCheck::maxFiles, DistributionCheck::maxDepth},
                           [](const std::string&, const std::string&) {
                               return BundleSeal::NestedCode{BundleSeal::NestedCode::CHANGED, ""};
                           })) {
        FUZZ_CHECK(insideContents(problem.path));
        FUZZ_CHECK(!problem.reason.empty());
        FUZZ_CHECK(seen.insert(std::to_string(problem.kind) + problem.path).second);
        FUZZ_CHECK((problem.kind == BundleSeal::Problem::LEAVES_BUNDLE) <= leaves(problem.path));
        FUZZ_CHECK(problem.kind != BundleSeal::Problem::NOT_SEALED ||
                   found.seal->refusedRules().empty());
    }
    checkSpending(budget, size);
    return 0;
}
