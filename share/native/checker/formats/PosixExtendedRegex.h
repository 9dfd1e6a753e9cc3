// A POSIX extended regular expression, as regcomp reads one with REG_EXTENDED in the C locale,
// matched with RE2: in time linear in the text, within a memory budget fixed when it is
// compiled, however the expression nests its repetitions. The expression is translated into
// RE2's syntax construct by construct; what POSIX leaves undefined or to the locale, and
// back-references, which no linear matcher can follow, are refused rather than guessed.
#ifndef KELVOR_CHECKER_FORMATS_POSIXEXTENDEDREGEX_H
#define KELVOR_CHECKER_FORMATS_POSIXEXTENDEDREGEX_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace re2 {
class RE2;
}

class PosixExtendedRegex {
public:
    // Compiles `expression`, its program and matching state within `maxMemory` bytes. Bytes
    // are characters, as in the C locale. Throws nothing but std::bad_alloc: an expression
    // that cannot be matched is refused (see refusal()).
    PosixExtendedRegex(const std::string& expression, int64_t maxMemory);
    ~PosixExtendedRegex();
    PosixExtendedRegex(const PosixExtendedRegex&) = delete;
    PosixExtendedRegex& operator=(const PosixExtendedRegex&) = delete;

    // Why the expression is not matched, a clause about "it" (e.g. "it holds a
    // back-reference (\1)"); nothing when it is compiled.
    const std::optional<std::string>& refusal() const { return refused; }

    // Whether the expression matches somewhere in `text`, as regexec finds it: `^` and `$`
    // only at the ends of the text, `.` and a negated bracket expression matching a newline.
    // False for a refused expression.
    bool matches(const std::string& text) const;

private:
    std::optional<std::string> refused;
    std::unique_ptr<const re2::RE2> compiled;
};

#endif // KELVOR_CHECKER_FORMATS_POSIXEXTENDEDREGEX_H
