// Texts that tests build and take apart: a text repeated, and the lines of what a program wrote.
#ifndef TEXTS_H
#define TEXTS_H

#include <string>
#include <vector>

// `text` repeated `times` times.
std::string repeat(const std::string& text, size_t times);

// The lines of `text` without their line feeds; a last line without one fails the test.
std::vector<std::string> lines(const std::string& text);

#endif // TEXTS_H
