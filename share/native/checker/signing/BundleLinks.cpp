/*
 * Follows a path through a bundle one component at a time, much as the kernel would, but gives up
 * as soon as the way leaves the bundle. The components still to come wait in one queue and those
 * already passed are kept in a list, both relative to the bundle. A link's target is put back at
 * the front of the queue, so links within links need no recursion.
 */
#include "checker/signing/BundleLinks.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "common/tstrings.h"

namespace {

const char* const linkReader = "the bundle's link check";

// The non-empty components of `path`, in order.
std::deque<std::string> componentsOf(const std::string& path) {
    // Empty components are dropped: "a//b/" gives "a" and "b". The search result is clamped to the
    // path's size, so the last component needs no slash after it.
    std::deque<std::string> components;
    size_t start = 0;
    while (start < path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            components.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return components;
}

std::string joinedUnder(const std::string& bundle, const std::vector<std::string>& components) {
    std::string path = bundle;
    for (const std::string& component : components) {
        path += "/" + component;
    }
    return path;
}

} // namespace

namespace BundleLinks {

Resolved resolve(const BundleFiles& files, const std::string& bundle, const std::string& path) {
    // The second test keeps a sibling that only shares the prefix from passing: "/Apps/A.appx" is
    // not inside "/Apps/A.app".
    if (path.compare(0, bundle.size(), bundle) != 0 ||
        (path.size() > bundle.size() && path[bundle.size()] != '/')) {
        return {Resolved::LEAVES, path};
    }
    std::deque<std::string> ahead = componentsOf(path.substr(bundle.size()));
    std::vector<std::string> done;
    unsigned links = 0;
    // Past a component that is missing or no directory the way cannot be looked up: the rest
    // is taken as written, as the kernel would fail it anyway.
    bool asWritten = false;
    while (!ahead.empty()) {
        const std::string component = ahead.front();
        ahead.pop_front();
        if (component == ".") {
            continue;
        }
        if (component == "..") {
            if (done.empty()) {
                return {Resolved::LEAVES, path};
            }
            done.pop_back();
            continue;
        }
        done.push_back(component);
        if (asWritten) {
            continue;
        }
        const std::string here = joinedUnder(bundle, done);
        std::optional<BundleFiles::Failure> failure;
        const std::optional<BundleFiles::Entry::Type> type =
            files.typeAsSigned(here, linkReader, failure);
        // Any other failure leaves the type empty, which is neither LINK nor DIRECTORY, so the
        // rest is taken as written.
        if (!type && failure->kind == BundleFiles::Failure::BUDGET_SPENT) {
            return {Resolved::UNKNOWN, path};
        }
        if (type != BundleFiles::Entry::LINK) {
            asWritten = type != BundleFiles::Entry::DIRECTORY;
            continue;
        }
        // The 32nd link is still followed; the 33rd ends the way.
        if (++links > maxLinks) {
            return {Resolved::LOOPS, path};
        }
        const std::optional<std::string> target = files.linkTarget(here, linkReader);
        if (!target) {
            asWritten = true;
            continue;
        }
        if (tstrings::startsWith(*target, "/")) {
            return {Resolved::LEAVES, path};
        }
        // The link's own name gives way to its target: for "A/L/x" with L leading to "../C",
        // `done` falls back to "A", the queue becomes "..", "C", "x", and the way ends at "C/x".
        done.pop_back();
        const std::deque<std::string> targetComponents = componentsOf(*target);
        ahead.insert(ahead.begin(), targetComponents.begin(), targetComponents.end());
    }
    return {Resolved::INSIDE, joinedUnder(bundle, done)};
}

} // namespace BundleLinks
