// String helpers of the launcher: the message builder, comparison, splitting, joining,
// replacing, trimming and printf-style formatting. Strings are byte strings without an
// encoding; letter case means the 26 ASCII letters only. Nothing here keeps state.
#ifndef KELVOR_COMMON_TSTRINGS_H
#define KELVOR_COMMON_TSTRINGS_H

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

typedef std::vector<std::string> tstring_array;

namespace tstrings {

// How two strings are compared. Only ANY_CASE (1) ignores letter case.
enum CompareType : int { MATCH_CASE = 0, ANY_CASE = 1 };

// Which pieces split() hands back. Only KEEP_EMPTY_PIECES (0) keeps the empty ones.
enum SplitType : int { KEEP_EMPTY_PIECES = 0, DROP_EMPTY_PIECES = 1 };

// The UTF-8 byte-order mark that some editors put at the start of a text file.
inline constexpr const char* utf8ByteOrderMark = "\xEF\xBB\xBF";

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

// The builder with which every message is composed: `any() << "x" << 5` gives "x5". Text is
// written as a text stream in the classic locale with default flags would write it. Strings,
// characters, integers and pointers are appended to the text directly; the first value of
// any other kind (a floating-point number, a manipulator, a type with its own `<<`) moves the
// text into a string stream, which takes that value and every later one. A launch composes
// dozens of messages, and without this the first of them would build the C++ locale, the
// largest single cost of a start beyond loading the C++ runtime.
class any {
public:
    any() = default;
    explicit any(const std::string& text) : text(text) {}
    explicit any(const char* text) : text(text) {}

    template <class T>
    any& operator<<(const T& value) {
        if constexpr (isAppendedDirectly<T>()) {
            if (!stream) {
                append(value);
                return *this;
            }
        }
        toStream() << value;
        return *this;
    }

    std::string str() const { return stream ? stream->str() : text; }

private:
    template <class T>
    static constexpr bool isAppendedDirectly() {
        if constexpr (std::is_convertible<const T&, std::string_view>::value) {
            return true;
        } else if constexpr (std::is_integral<T>::value) {
            return !std::is_same<T, bool>::value && !isCharacterType<T>() &&
                   sizeof(T) <= sizeof(long long);
        } else if constexpr (std::is_pointer<T>::value) {
            return !isPointerWrittenOtherwise<T>();
        } else {
            return false;
        }
    }
    template <class T>
    static constexpr bool isCharacterType() {
        return std::is_same<T, wchar_t>::value || std::is_same<T, char16_t>::value ||
               std::is_same<T, char32_t>::value;
    }
    // A stream writes these pointers as texts, numbers or truth values, not as addresses.
    template <class T>
    static constexpr bool isPointerWrittenOtherwise() {
        using Pointee = typename std::remove_cv<typename std::remove_pointer<T>::type>::type;
        return std::is_same<Pointee, signed char>::value ||
               std::is_same<Pointee, unsigned char>::value || isCharacterType<Pointee>() ||
               std::is_function<Pointee>::value ||
               std::is_volatile<typename std::remove_pointer<T>::type>::value;
    }

    template <class T>
    void append(const T& value) {
        if constexpr (std::is_pointer<T>::value &&
                      std::is_convertible<const T&, std::string_view>::value) {
            // A stream writes nothing for a null text (and fails, which no caller asks).
            text.append(value ? std::string_view(value) : std::string_view());
        } else if constexpr (std::is_convertible<const T&, std::string_view>::value) {
            text.append(std::string_view(value));
        } else if constexpr (std::is_pointer<T>::value) {
            appendPointer(static_cast<const void*>(value));
        } else if constexpr (sizeof(T) == 1 && std::is_integral<T>::value) {
            text.push_back(static_cast<char>(value));
        } else if constexpr (std::is_signed<T>::value) {
            appendDecimal(static_cast<long long>(value));
        } else {
            appendDecimal(static_cast<unsigned long long>(value));
        }
    }
    void appendDecimal(long long value);
    void appendDecimal(unsigned long long value);
    void appendPointer(const void* value);
    std::ostream& toStream();

    std::string text;
    std::unique_ptr<std::ostringstream> stream;
};

} // namespace tstrings

#endif // KELVOR_COMMON_TSTRINGS_H
