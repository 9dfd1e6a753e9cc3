// Where the symbolic links of a signed bundle lead, looked at as signing does: a link's target
// is taken from the link's own directory, and links met on the way are followed only while the
// way stays inside the bundle. Signing refuses, and strict verification rejects, a link that
// leads out of the bundle or loops; the seal's judging and the lookup of nested code use this.
#ifndef KELVOR_CHECKER_SIGNING_BUNDLELINKS_H
#define KELVOR_CHECKER_SIGNING_BUNDLELINKS_H

#include <string>

#include "checker/formats/BundleFiles.h"

namespace BundleLinks {

// Links followed on one way before it counts as a loop, as many as macOS follows.
constexpr unsigned maxLinks = 32;

struct Resolved {
    enum Way {
        INSIDE, // `path` is where it leads: inside the bundle, no link on the way or at its end
                // (it need not exist)
        LEAVES, // an absolute target, or ".." climbing above the bundle's directory
        LOOPS,  // more than maxLinks links on the way
        UNKNOWN // the check's budget ran out on the way
    };
    Way way;
    std::string path;
};

// Where `path` (absolute, inside `bundle`, the directory no link may leave) leads when every
// link on the way and at its end is followed, read through `files` as signed. A link whose
// target cannot be read, and what lies past a component that is missing or no directory, are
// taken as written. Throws nothing but std::bad_alloc.
Resolved resolve(const BundleFiles& files, const std::string& bundle, const std::string& path);

} // namespace BundleLinks

#endif // KELVOR_CHECKER_SIGNING_BUNDLELINKS_H
