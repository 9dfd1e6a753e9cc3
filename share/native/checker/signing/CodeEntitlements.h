// The entitlements of a code signature: the XML property list in its entitlements blob, read
// for the names it grants, through PropertyList within limits of its own, so that a hostile
// blob neither overflows the stack nor expands without end.
#ifndef KELVOR_CHECKER_SIGNING_CODEENTITLEMENTS_H
#define KELVOR_CHECKER_SIGNING_CODEENTITLEMENTS_H

#include <optional>
#include <string>
#include <vector>

namespace CodeEntitlements {

struct Granted {
    // The dictionary's keys whose value is not `false`, in the list's order.
    std::vector<std::string> names;
    // Why `xml` is no XML property list of a dictionary within the bounds; then no names.
    std::optional<std::string> problem;
};

// The entitlements that `xml` (the blob's content, after its 8-byte header) grants. Only the
// XML form is read, as signers write it and the system reads it; that also keeps out the
// binary form's keys that hold a NUL. Throws nothing but std::bad_alloc.
Granted read(const std::string& xml);

} // namespace CodeEntitlements

#endif // KELVOR_CHECKER_SIGNING_CODEENTITLEMENTS_H
