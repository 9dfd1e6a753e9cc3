// String helpers of the launcher: the message builder, comparison, splitting, joining,
// replacing, trimming and printf-style formatting. Strings are byte strings without an
// encoding; letter case means the 26 ASCII letters only. Nothing here keeps state.
#ifndef TSTRINGS_H
#define TSTRINGS_H

#include <sstream>
#include <string>
#include <vector>

typedef std::vector<std::string> tstring_array;

namespace tstrings {

// How two strings are compared. Only ANY_CASE (1) ignores letter case.
enum CompareType : int { MATCH_CASE = 0, ANY_CASE = 1 };

// Which pieces split() hands back. Only KEEP_EMPTY_PIECES (0) keeps the empty ones.
enum SplitType : int { KEEP_EMPTY_PIECES = 0, DROP_EMPTY_PIECES = 1 };

// printf-style formatting in the "C" locale. The buffer grows by 256 bytes until the text fits.
// Throws std::invalid_argument("Destination buffer can't be NULL") for a null format and
// std::runtime_error("vsnprintf() failed. Error: <error text>") when the C library reports
// a formatting error.
std::string unsafe_format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

bool equals(const std::string& a, const std::string& b, CompareType ct = MATCH_CASE);
bool startsWith(const std::string& str, const std::string& prefix, CompareType ct = MATCH_CASE);
bool endsWith(const std::string& str, const std::string& suffix, CompareType ct = MATCH_CASE);

// Lowers 'A'..'Z' only, whatever the locale; every other byte stays.
std::string toLower(const std::string& str);

// Appends to `pieces` the parts of `str` between non-overlapping matches of the whole
// `delimiter`, scanning from the left. An empty text or delimiter appends nothing.
void split(tstring_array& pieces, const std::string& str, const std::string& delimiter,
           SplitType st = KEEP_EMPTY_PIECES);

// Replaces every occurrence of `search`, left to right; inserted text is never searched again.
std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement);

// The text with each control byte (below 0x20, and 0x7f) written as \xNN in lower-case hex, so
// that it stays on one line; every other byte stays.
std::string escapeControlBytes(const std::string& str);

// Strips from both ends every byte that occurs in `chars` (a set, not a sequence).
std::string trim(const std::string& str, const std::string& chars);

// The elements of [begin, end) with `delimiter` between neighbours. `It` is a forward iterator:
// the elements are walked twice, first to size the result so that it is allocated only once.
template <class It>
std::string join(It begin, It end, const std::string& delimiter) {
    size_t length = 0;
    for (It it = begin; it != end; ++it) {
        length += (it != begin ? delimiter.size() : 0) + it->size();
    }
    std::string result;
    result.reserve(length);
    for (It it = begin; it != end; ++it) {
        if (it != begin) {
            result += delimiter;
        }
        result += *it;
    }
    return result;
}

// The builder with which every message is composed: `any() << "x" << 5` gives "x5".
class any {
public:
    any() = default;
    explicit any(const std::string& text) { stream << text; }
    explicit any(const char* text) { stream << text; }

    template <class T>
    any& operator<<(const T& value) {
        stream << value;
        return *this;
    }

    std::string str() const { return stream.str(); }

private:
    std::ostringstream stream;
};

} // namespace tstrings

#endif // TSTRINGS_H
