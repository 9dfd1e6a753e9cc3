/*
 * Builds new strings out of byte strings; the interface's free functions return their result,
 * except split, which appends to the caller's array. The prefix and suffix checks cut out the part
 * concerned and leave the comparison to equals, which lowers copies of both sides for ANY_CASE.
 * The rest is the out-of-line half of the message builder: its text gathers in one string until
 * toStream moves it into a stream, which then holds the whole message.
 */
#include "common/tstrings.h"

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tstrings {

namespace {

const size_t formatGrowth = 256;

// std::tolower would follow the locale and is undefined for negative values, which bytes from 0x80
// have where char is signed.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

template <class Integer>
void appendInBase(std::string& text, Integer value, int base) {
    char digits[64]; // enough for 64 bits in any base from 2
    text.append(digits, std::to_chars(digits, digits + sizeof(digits), value, base).ptr);
}

} // namespace

std::string unsafe_format(const char* format, ...) {
    if (!format) {
        throw std::invalid_argument("Destination buffer can't be NULL");
    }
    std::string result;
    for (;;) {
        result.resize(result.size() + formatGrowth);
        // vsnprintf uses up the argument list, so each attempt has to start it afresh.
        va_list args;
        va_start(args, format);
        const int len = std::vsnprintf(&result[0], result.size(), format, args);
        va_end(args);
        if (len < 0) {
            // A broken format or an unconvertible wide character; a larger buffer cannot help.
            throw std::runtime_error(std::string("vsnprintf() failed. Error: ") +
                                     std::strerror(errno));
        }
        // The length leaves out the terminating null, so a length equal to the buffer size means a
        // cut text. A text of 300 characters fails with 256 bytes, fits into 512 and is then
        // shortened to 300.
        if (static_cast<size_t>(len) < result.size()) {
            result.resize(static_cast<size_t>(len));
            return result;
        }
    }
}

std::string toLower(const std::string& str) {
    std::string result(str);
    for (char& c : result) {
        c = lowerAscii(c);
    }
    return result;
}

bool equals(const std::string& a, const std::string& b, CompareType ct) {
    if (ct == ANY_CASE) {
        return toLower(a) == toLower(b);
    }
    return a == b;
}

bool startsWith(const std::string& str, const std::string& prefix, CompareType ct) {
    if (str.size() < prefix.size()) {
        return false;
    }
    return equals(str.substr(0, prefix.size()), prefix, ct);
}

bool endsWith(const std::string& str, const std::string& suffix, CompareType ct) {
    // Without this check the unsigned subtraction below would wrap round for a suffix longer than
    // the text.
    if (str.size() < suffix.size()) {
        return false;
    }
    return equals(str.substr(str.size() - suffix.size()), suffix, ct);
}

void split(tstring_array& pieces, const std::string& str, const std::string& delimiter,
           SplitType st) {
    if (str.empty() || delimiter.empty()) {
        return;
    }
    const bool keepEmpty = (st == KEEP_EMPTY_PIECES);
    size_t start = 0;
    for (;;) {
        const size_t match = str.find(delimiter, start);
        const size_t end = (match == std::string::npos) ? str.size() : match;
        // With "," as delimiter, "a,,b," gives "a", "", "b", "" when empty pieces are kept,
        // otherwise "a", "b". After a trailing delimiter start equals the size of the text, which
        // find and substr both accept.
        if (keepEmpty || end > start) {
            pieces.push_back(str.substr(start, end - start));
        }
        if (match == std::string::npos) {
            return;
        }
        start = match + delimiter.size();
    }
}

std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement) {
    // An empty search text matches at every position and would never move start forward, so the
    // loop would not end.
    if (search.empty()) {
        return str;
    }
    // Room for one occurrence replaced by a longer text, as a macro in a value mostly is: the
    // result is then allocated once. More occurrences let it grow as strings do.
    std::string result;
    result.reserve(str.size() +
                   (replacement.size() > search.size() ? replacement.size() - search.size() : 0));
    size_t start = 0;
    for (size_t match = str.find(search); match != std::string::npos;
         match = str.find(search, start)) {
        result.append(str, start, match - start);
        result += replacement;
        start = match + search.size();
    }
    result.append(str, start, std::string::npos);
    return result;
}

std::string escapeControlBytes(const std::string& str) {
    std::string result;
    for (const char c : str) {
        // Where char is signed, bytes from 0x80 are negative and would pass for control bytes, so
        // UTF-8 text would be escaped.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
            result += escaped;
        } else {
            result += c;
        }
    }
    return result;
}

std::string trim(const std::string& str, const std::string& chars) {
    const size_t first = str.find_first_not_of(chars);
    if (first == std::string::npos) {
        return chars.empty() ? str : std::string();
    }
    const size_t last = str.find_last_not_of(chars);
    return str.substr(first, last - first + 1);
}

void any::appendDecimal(long long value) {
    appendInBase(text, value, 10);
}

void any::appendDecimal(unsigned long long value) {
    appendInBase(text, value, 10);
}

void any::appendPointer(const void* value) {
    const auto address = reinterpret_cast<std::uintptr_t>(value);
#if defined(_LIBCPP_VERSION)
    // The LLVM library's streams write a pointer as printf's "%p" does: "0x0" for null.
    const bool prefixed = true;
#else
    // The GNU library's streams write the "0x" base prefix of non-zero values only.
    const bool prefixed = address != 0;
#endif
    if (prefixed) {
        text.append("0x");
    }
    appendInBase(text, address, 16);
}

std::ostream& any::toStream() {
    if (!stream) {
        // ios::ate puts the write position behind the text gathered so far; without it the next
        // value would overwrite the beginning. From here on str() reads the stream, so the old
        // copy can go.
        stream = std::make_unique<std::ostringstream>(text, std::ios::ate);
        text.clear();
    }
    return *stream;
}

} // namespace tstrings
