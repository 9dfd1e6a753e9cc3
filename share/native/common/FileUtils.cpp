/*
 * Works on the text of a path alone, searching from its end for separators and dots, without
 * asking the file system. Joining relies on stripping trailing separators first, and replacing a
 * suffix relies on the found suffix being an exact tail of the path.
 */
#include "common/FileUtils.h"

#include "common/tstrings.h"

namespace FileUtils {

namespace {

const char* const dirSeparators = "/\\";

} // namespace

bool isDirSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string dirname(const std::string& path) {
    // "a/b/." is searched as "a/b" and so gives "a".
    const bool endsInDot = tstrings::endsWith(path, "/.") || tstrings::endsWith(path, "\\.");
    const std::string searched = endsInDot ? path.substr(0, path.size() - 2) : path;
    const size_t separator = searched.find_last_of(dirSeparators);
    if (separator == std::string::npos) {
        return std::string();
    }
    // Skips the whole run of separators: "a//b" gives "a", while "/b" gives an empty string, not
    // "/".
    const size_t lastKept = searched.find_last_not_of(dirSeparators, separator);
    return lastKept == std::string::npos ? std::string() : searched.substr(0, lastKept + 1);
}

std::string basename(const std::string& path) {
    const size_t separator = path.find_last_of(dirSeparators);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string suffix(const std::string& path) {
    const size_t dot = path.rfind('.');
    // A separator behind the dot puts it in a directory name, as in "a.d/b".
    if (dot == std::string::npos || path.find_first_of(dirSeparators, dot) != std::string::npos) {
        return std::string();
    }
    // Also keeps the index dot - 1 below in range.
    if (dot == 0) {
        return path;
    }
    // True for ".." and "d/.."; "a..b" still has the suffix ".b".
    const bool nameBeginsWithTwoDots =
        path[dot - 1] == '.' && (dot == 1 || isDirSeparator(path[dot - 2]));
    return nameBeginsWithTwoDots ? std::string() : path.substr(dot);
}

std::string combinePath(const std::string& first, const std::string& second) {
    if (first.empty()) {
        return second;
    }
    if (second.empty()) {
        return first;
    }
    // Drops one leading separator only: "a/" and "/b" give "a/b", but "//b" gives "a//b". A first
    // part of "/" is stripped to nothing and the added '/' restores the root.
    const size_t skip = isDirSeparator(second[0]) ? 1 : 0;
    return removeTrailingSlash(first) + '/' + second.substr(skip);
}

std::string removeTrailingSlash(const std::string& path) {
    const size_t lastKept = path.find_last_not_of(dirSeparators);
    return lastKept == std::string::npos ? std::string() : path.substr(0, lastKept + 1);
}

std::string normalizePath(std::string path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

std::string replaceSuffix(const std::string& path, const std::string& newSuffix) {
    return path.substr(0, path.size() - suffix(path).size()) + newSuffix;
}

} // namespace FileUtils
