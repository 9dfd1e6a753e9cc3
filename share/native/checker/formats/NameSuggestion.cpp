/*
 * Scores a name against the known ones by edit distance and turns the closest acceptable one into
 * a suffix for a message.
 */
#include "checker/formats/NameSuggestion.h"

#include <algorithm>
#include <cctype>
#include <numeric>

#include "common/tstrings.h"

namespace {

std::string lowerCase(std::string text) {
    // Taking unsigned char matters: std::tolower is undefined for the negative values a plain char
    // can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

namespace NameSuggestion {

size_t editDistance(const std::string& a, const std::string& b) {
    // One row of the table at a time: row[j] is the distance of a's prefix to b's first j bytes.
    std::vector<size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before the overwrite, since the next column needs the previous row's value as
            // its diagonal.
            const size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string nearest(const std::vector<std::string>& known, const std::string& name) {
    const std::string bare = lowerCase(tstrings::trim(name, " \t\r"));
    std::string best;
    size_t bestDistance = SIZE_MAX;
    for (const std::string& candidate : known) {
        // Compares the raw name, so one differing only in case goes on and is suggested at
        // distance 0.
        if (candidate == name) {
            return std::string();
        }
        const size_t distance = editDistance(bare, lowerCase(candidate));
        // One edit needs a candidate of three bytes, two need six: "prot" is 2 from "port", and 6
        // > 4 rejects it. The strict < keeps the earlier candidate on a tie.
        if (distance <= 2 && distance * 3 <= candidate.size() && distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::string didYouMean(const std::vector<std::string>& known, const std::string& name) {
    const std::string near = nearest(known, name);
    return near.empty() ? std::string() : "; did you mean \"" + near + "\"?";
}

} // namespace NameSuggestion
