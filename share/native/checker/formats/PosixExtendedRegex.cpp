#include "checker/formats/PosixExtendedRegex.h"

#include <re2/re2.h>

#include <array>
#include <cctype>
#include <cstdio>

namespace {

// The largest count of a bound that regcomp takes (RE_DUP_MAX); RE2 takes fewer, and says so.
constexpr unsigned maxBound = 0x7fff;

std::string undefined(const std::string& construct) {
    return "it holds " + construct + ", which POSIX leaves undefined and engines read differently";
}

std::string ofTheLocale(const std::string& construct) {
    return "it holds " + construct + ", whose meaning depends on the locale";
}

const std::string invalid = "it is no valid extended regular expression";

bool isAlnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// A byte standing for itself in RE2's syntax, in or out of a character class: every byte but
// a letter or digit as a hexadecimal escape, which RE2 reads the same in both places.
std::string literal(char c) {
    if (isAlnum(c)) {
        return std::string(1, c);
    }
    std::array<char, 8> escape{};
    std::snprintf(escape.data(), escape.size(), "\\x{%02X}", static_cast<unsigned char>(c));
    return escape.data();
}

bool isPosixClass(const std::string& name) {
    static const char* const names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                        "lower", "print", "punct", "space", "upper", "xdigit"};
    for (const char* known : names) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

// Reads the expression once, from left to right, writing RE2's syntax for each construct, or
// stops at the first that is refused.
class Translation {
public:
    explicit Translation(const std::string& text) : text(text) {}

    // The expression in RE2's syntax, or the refusal in `refused`.
    std::string run() {
        while (at < text.size() && !refused) {
            step();
        }
        if (!refused && groups != 0) {
            refused = invalid;
        }
        return out;
    }

    std::optional<std::string> refused;

private:
    // What the last construct was, as far as a repetition after it cares: an operand, a
    // repetition, or neither (the start, '(', '|', an anchor).
    enum class Last { NO_OPERAND, ATOM, REPETITION };

    void step() {
        const char c = text[at++];
        switch (c) {
        case '[':
            bracket();
            break;
        case '(':
            ++groups;
            emit("(?:", Last::NO_OPERAND);
            break;
        case ')':
            if (groups == 0) {
                refused = undefined("an unmatched )");
                return;
            }
            --groups;
            emit(")", Last::ATOM);
            break;
        case '|':
            emit("|", Last::NO_OPERAND);
            break;
        case '^':
        case '$':
            emit(std::string(1, c), Last::NO_OPERAND);
            break;
        case '.':
            emit(".", Last::ATOM);
            break;
        case '*':
        case '+':
        case '?':
            repetition(std::string(1, c));
            break;
        case '{':
            bound();
            break;
        case '\\':
            escape();
            break;
        default:
            emit(literal(c), Last::ATOM);
        }
    }

    void emit(const std::string& syntax, Last what) {
        out += syntax;
        last = what;
    }

    // POSIX leaves a repetition of a repetition undefined, and RE2 reads "+?" and "*?" as
    // non-greedy forms, while regcomp repeats the repetition.
    void repetition(const std::string& syntax) {
        if (last == Last::REPETITION) {
            refused = undefined(lastRepetition + syntax);
        } else if (last != Last::ATOM) {
            refused = invalid;
        }
        lastRepetition = syntax;
        emit(syntax, Last::REPETITION);
    }

    // The digits at `at`, as a number, or nothing when there are none or too many.
    std::optional<unsigned> count() {
        const size_t start = at;
        unsigned value = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) &&
               value <= maxBound) {
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        }
        if (at == start || value > maxBound) {
            return std::nullopt;
        }
        return value;
    }

    // "{m}", "{m,}" or "{m,n}" after '{'. regcomp refuses a '{' that starts no bound, where
    // RE2 would take it for a character, and reads "{,n}" as "{0,n}", which POSIX leaves
    // undefined.
    void bound() {
        const size_t open = at - 1;
        const std::optional<unsigned> min = count();
        std::optional<unsigned> max = min;
        const bool comma = at < text.size() && text[at] == ',';
        if (comma) {
            ++at;
            max = at < text.size() && text[at] == '}' ? std::nullopt : count();
        }
        if (at >= text.size() || text[at] != '}') {
            refused = invalid;
            return;
        }
        ++at;
        if (!min) {
            refused = comma && max ? undefined(text.substr(open, at - open)) : invalid;
        } else if (comma && !max) {
            repetition("{" + std::to_string(*min) + ",}");
        } else if (*max < *min) {
            refused = invalid;
        } else {
            repetition("{" + std::to_string(*min) + "," + std::to_string(*max) + "}");
        }
    }

    // A backslash before a special character makes it a literal; before a digit it refers
    // back to a group, which no linear matcher can follow; before a letter or one of <>`'
    // it is undefined in POSIX and an operator of regcomp's own (\w, \<), of which RE2 reads
    // some otherwise (\b) and lacks others.
    void escape() {
        if (at >= text.size()) {
            refused = invalid;
            return;
        }
        const char c = text[at++];
        if (c >= '1' && c <= '9') {
            refused = "it holds a back-reference (\\" + std::string(1, c) + ")";
        } else if (isAlnum(c) || c == '<' || c == '>' || c == '`' || c == '\'') {
            refused = undefined("\\" + std::string(1, c));
        } else {
            emit(literal(c), Last::ATOM);
        }
    }

    // A bracket expression after '['. Inside it a backslash is a character like any other, a
    // ']' first (after a '^') is a member, and "[:name:]" a class; collating elements
    // ("[.a.]") and equivalence classes ("[=a=]") are the locale's.
    void bracket() {
        std::string members = "[";
        if (at < text.size() && text[at] == '^') {
            members += '^';
            ++at;
        }
        for (bool first = true; !refused; first = false) {
            if (at >= text.size()) {
                refused = invalid;
                return;
            }
            if (text[at] == ']' && !first) {
                ++at;
                emit(members + "]", Last::ATOM);
                return;
            }
            members += member();
        }
    }

    // One member at `at`: a class, a character or a range of characters. A class neither
    // starts nor ends a range, and a range is no start of another.
    std::string member() {
        if (const std::optional<std::string> special = bracketed()) {
            if (!refused && rangeFollows()) {
                refused = invalid;
            }
            return *special;
        }
        const char start = text[at++];
        if (!rangeFollows()) {
            return literal(start);
        }
        ++at;
        if (bracketed()) {
            if (!refused) {
                refused = invalid;
            }
            return std::string();
        }
        const char end = text[at++];
        if (static_cast<unsigned char>(end) < static_cast<unsigned char>(start) || rangeFollows()) {
            refused = invalid;
        }
        return literal(start) + "-" + literal(end);
    }

    // Whether a '-' at `at` makes a range: anything but the last member.
    bool rangeFollows() const {
        return at + 1 < text.size() && text[at] == '-' && text[at + 1] != ']';
    }

    // A class, collating element or equivalence class at `at`: the class in RE2's syntax,
    // with `refused` set for the others and for a class POSIX does not name; nothing when
    // there is none at `at`.
    std::optional<std::string> bracketed() {
        const char kind = at + 1 < text.size() && text[at] == '[' ? text[at + 1] : '\0';
        if (kind != ':' && kind != '.' && kind != '=') {
            return std::nullopt;
        }
        const size_t close = text.find(std::string{kind, ']'}, at + 2);
        if (close == std::string::npos) {
            refused = invalid;
            at = text.size();
            return std::string();
        }
        const std::string construct = text.substr(at, close + 2 - at);
        const std::string name = text.substr(at + 2, close - at - 2);
        at = close + 2;
        if (kind == '.') {
            refused = ofTheLocale(construct + ", a collating element");
        } else if (kind == '=') {
            refused = ofTheLocale(construct + ", an equivalence class");
        } else if (!isPosixClass(name)) {
            refused = invalid;
        }
        return construct;
    }

    const std::string& text;
    size_t at = 0;
    std::string out;
    Last last = Last::NO_OPERAND;
    std::string lastRepetition;
    unsigned groups = 0;
};

std::string compileFailure(const re2::RE2& compiled, int64_t maxMemory) {
    switch (compiled.error_code()) {
    case re2::RE2::ErrorRepeatSize:
        return "it repeats more than 1000 times, counting repetitions inside repetitions";
    case re2::RE2::ErrorPatternTooLarge:
        return "it needs more than " + std::to_string(maxMemory >> 10) + " KiB to be matched";
    default:
        return invalid;
    }
}

} // namespace

PosixExtendedRegex::PosixExtendedRegex(const std::string& expression, int64_t maxMemory) {
    Translation translation(expression);
    const std::string syntax = translation.run();
    refused = translation.refused;
    if (refused) {
        return;
    }
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_dot_nl(true);
    options.set_never_capture(true);
    options.set_log_errors(false);
    options.set_max_mem(maxMemory);
    auto candidate = std::make_unique<const re2::RE2>(syntax, options);
    if (!candidate->ok()) {
        refused = compileFailure(*candidate, maxMemory);
        return;
    }
    compiled = std::move(candidate);
}

PosixExtendedRegex::~PosixExtendedRegex() = default;

bool PosixExtendedRegex::matches(const std::string& text) const {
    return compiled && re2::RE2::PartialMatch(text, *compiled);
}
