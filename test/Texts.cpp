/*
 * Builds long inputs and cuts a program's output into lines for tests.
 */
#include "Texts.h"

#include <gtest/gtest.h>

std::string repeat(const std::string& text, size_t times) {
    std::string result;
    result.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    // `start` stays just past the last line feed: "a\n\nb\n" gives "a", "" and "b" and ends at 5,
    // the size.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "output does not end in a newline: " << text;
    return result;
}
