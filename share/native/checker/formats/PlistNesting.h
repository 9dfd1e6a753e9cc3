// How deeply a property list nests its arrays and dictionaries and how many values a parser
// would make of it, told from its bytes before the property list library sees them: the
// library descends once per level on the stack, so a small file of a hundred thousand levels
// would overflow the check's own stack, and it copies an element each time a binary list
// refers to it, so a small list whose arrays share their elements would expand without end.
#ifndef KELVOR_CHECKER_FORMATS_PLISTNESTING_H
#define KELVOR_CHECKER_FORMATS_PLISTNESTING_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace PlistNesting {

struct Limits {
    size_t depth;    // levels of arrays and dictionaries
    uint64_t values; // values (and dictionary keys) in all, as a parser makes them
};

enum class Verdict {
    FITS,
    TOO_DEEP,        // more levels than the limit, or a binary object that contains itself
    TOO_MANY_VALUES, // more values than the limit
    MALFORMED,       // a binary list whose offsets, counts or references leave the file
};

// Measures the property list in `bytes`. Binary lists ("bplist00") are followed object by
// object, each once, counting what a reference to it stands for. Text lists (XML, or the
// bracketed forms that newer libraries read) count their open containers and their elements or
// separators, outside comments and strings; that may count more than a parser makes, never
// less. Linear in the size of `bytes`; throws nothing but std::bad_alloc.
Verdict measure(const std::string& bytes, const Limits& limits);

} // namespace PlistNesting

#endif // KELVOR_CHECKER_FORMATS_PLISTNESTING_H
