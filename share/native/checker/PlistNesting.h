// How deeply a property list nests its arrays and dictionaries, told from its bytes before the
// property list library sees them: the library descends once per level on the stack, so a
// small file of a hundred thousand levels would overflow the check's own stack.
#ifndef PLISTNESTING_H
#define PLISTNESTING_H

#include <cstddef>
#include <string>

namespace PlistNesting {

// Whether the property list in `bytes` may nest arrays and dictionaries more than `limit`
// levels deep. Binary lists ("bplist00") are followed object by object, each once: one whose
// offsets, counts or references leave the file, or whose object contains itself, counts as too
// deep, since no parser can be trusted with it. Text lists (XML, or the bracketed forms that
// newer libraries read) count their open containers, outside comments and strings. Linear in
// the size of `bytes`; throws nothing but std::bad_alloc.
bool nestsDeeperThan(const std::string& bytes, size_t limit);

} // namespace PlistNesting

#endif // PLISTNESTING_H
