// A small JSON reader for the tests: enough to check that a document is well formed and to
// take values out of it. Throws std::runtime_error on malformed text, and on a document that is
// not well-formed UTF-8.
#ifndef JSON_H
#define JSON_H

#include <map>
#include <memory>
#include <string>
#include <vector>

struct JsonValue {
    enum Kind { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;
    double number = 0;
    std::string text; // UTF-8
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue& operator[](const std::string& name) const;
    std::vector<std::string> strings() const; // an array of strings

    static JsonValue parse(const std::string& document);
};

#endif // JSON_H
