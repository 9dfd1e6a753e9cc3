/*
 * Builds regular expressions for the dynamic loader's errors and matches whole messages against
 * them. The platform selects one of two loaderErrorPattern definitions, and isLoaderError puts the
 * quoted prefix before its result. Paths and symbols pass through regexQuoted, so a dot in a
 * library name matches only a dot.
 */
#include "Patterns.h"

#include <regex>

std::string regexQuoted(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement, $& stands for the matched character and the backslash is literal: "a.b"
    // becomes "a\.b".
    return std::regex_replace(text, special, R"(\$&)");
}

#ifdef __APPLE__

// dyld names the call, the path it tried and its reason in parentheses.
std::string loaderErrorPattern(LoaderFailure failure, const std::string& path,
                               const std::string& symbol) {
    if (failure == LoaderFailure::MISSING_SYMBOL) {
        return R"(dlsym\(0x[0-9a-f]+, )" + regexQuoted(symbol) + R"(\): symbol not found)";
    }
    // DIRECTORY and EMPTY_FILE accept any non-empty reason up to the closing parenthesis.
    const std::string reason = failure == LoaderFailure::MISSING_FILE    ? "no such file"
                               : failure == LoaderFailure::NOT_A_LIBRARY ? "not a mach-o file"
                                                                         : "[^)]+";
    return R"(dlopen\()" + regexQuoted(path) + R"(, 0x[0-9a-f]+\): .*')" + regexQuoted(path) +
           "' \\((" + reason + ")\\).*";
}

#else

std::string loaderErrorPattern(LoaderFailure failure, const std::string& path,
                               const std::string& symbol) {
    switch (failure) {
    case LoaderFailure::MISSING_FILE:
        return regexQuoted(path + ": cannot open shared object file: No such file or directory");
    case LoaderFailure::NOT_A_LIBRARY:
        return regexQuoted(path + ": invalid ELF header");
    case LoaderFailure::DIRECTORY:
        return regexQuoted(path + ": cannot read file data: Is a directory");
    case LoaderFailure::EMPTY_FILE:
        return regexQuoted(path + ": file too short");
    case LoaderFailure::MISSING_SYMBOL:
        return regexQuoted(path + ": undefined symbol: " + symbol);
    }
    return "";
}

#endif

bool isLoaderError(const std::string& message, const std::string& prefix, LoaderFailure failure,
                   const std::string& path, const std::string& symbol) {
    // regex_match must consume the whole message, so text before the prefix or after the pattern
    // makes the result false.
    return std::regex_match(
        message, std::regex(regexQuoted(prefix) + loaderErrorPattern(failure, path, symbol)));
}
