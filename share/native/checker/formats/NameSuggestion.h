// "Did you mean": the known name that a mistyped one was probably meant to be, for property,
// section and macro names of the configuration.
#ifndef KELVOR_CHECKER_FORMATS_NAMESUGGESTION_H
#define KELVOR_CHECKER_FORMATS_NAMESUGGESTION_H

#include <string>
#include <vector>

namespace NameSuggestion {

// The Levenshtein distance: the fewest single-byte insertions, deletions and substitutions that
// turn `a` into `b`.
size_t editDistance(const std::string& a, const std::string& b);

// The known name nearest to `name` once both are lower-cased and `name` is stripped of blanks:
// one at an edit distance of at most 2 and at most a third of the known name's length (the
// first of the nearest ones); "" when none is that near or `name` is itself known.
std::string nearest(const std::vector<std::string>& known, const std::string& name);

// "; did you mean \"<nearest>\"?", or "" when nothing is near.
std::string didYouMean(const std::vector<std::string>& known, const std::string& name);

} // namespace NameSuggestion

#endif // KELVOR_CHECKER_FORMATS_NAMESUGGESTION_H
