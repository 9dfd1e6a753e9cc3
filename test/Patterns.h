// Regular expressions that tests match texts with: a text taken literally, and the dynamic
// loader's words for a library that cannot be opened. glibc's words are fixed, so on Linux the
// pattern is the exact text; macOS's loader words its reasons differently from one release to
// the next, so there the pattern asks for the path and the reason, not for the wording.
#ifndef PATTERNS_H
#define PATTERNS_H

#include <string>

// `text` with every character that a regular expression treats specially escaped.
std::string regexQuoted(const std::string& text);

enum class LoaderFailure { MISSING_FILE, NOT_A_LIBRARY, DIRECTORY, EMPTY_FILE, MISSING_SYMBOL };

// The loader's text for `failure` of the library at `path` (for MISSING_SYMBOL: `symbol` is
// absent from it), as a Dll error ends with it after "Error: ".
std::string loaderErrorPattern(LoaderFailure failure, const std::string& path,
                               const std::string& symbol = "JLI_Launch");

// Whether `message` is exactly `prefix` followed by the loader's text for `failure`.
bool isLoaderError(const std::string& message, const std::string& prefix, LoaderFailure failure,
                   const std::string& path, const std::string& symbol = "JLI_Launch");

#endif // PATTERNS_H
