/*
 * Runs llvm-readobj on the file and sorts the lines of its dump into one list of strings per
 * slice.
 */
#include "SectionStrings.h"

#include <regex>
#include <stdexcept>

#include "ChildProcess.h"

// llvm-readobj --string-dump: per slice a "File: <path>" line, then per string "[<offset>] <text>".
std::vector<std::vector<std::string>>
sectionStrings(const std::string& readobj, const std::string& file, const std::string& section) {
    ChildProcess child;
    child.args = {readobj, "--string-dump=" + section, file};
    const ProcessResult r = child.run();
    if (r.exitStatus != 0) {
        throw std::runtime_error(readobj + " failed on " + file + ": " + r.err);
    }
    // Offsets are hexadecimal and may be padded with spaces: "[    1f] hello" gives "hello".
    static const std::regex entry(R"(^\[ *[0-9a-f]+\] (.*)$)");
    std::vector<std::vector<std::string>> slices;
    std::smatch match;
    for (const std::string& line : splitLines(r.out)) {
        if (line.rfind("File: ", 0) == 0) {
            // Begun even when no string follows, which keeps list positions equal to slice
            // positions.
            slices.emplace_back();
        } else if (!slices.empty() && std::regex_match(line, match, entry)) {
            slices.back().push_back(match.str(1));
        }
    }
    return slices;
}
