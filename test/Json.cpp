/*
 * Checks that a text is well-formed UTF-8, then reads it into a tree of JsonValue by recursive
 * descent. JsonValue::parse runs the two steps in that order, so the parser can copy string bytes
 * without decoding them. The parser keeps one position, `at`, which its methods move forward as
 * they consume input and which its own errors report. The accessors then read members and string
 * arrays from the finished tree.
 */
#include "Json.h"

#include <cstdlib>
#include <stdexcept>

namespace {

class Parser {
public:
    // Keeps a reference, so the text must outlive the parser.
    explicit Parser(const std::string& text) : text(text) {}

    JsonValue document() {
        JsonValue value = parseValue();
        skipSpace();
        // parseValue stops after one value: for "1 2" it leaves `at` before the 2, and the
        // document is refused here.
        if (at != text.size()) {
            fail("text after the document");
        }
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at));
    }

    void skipSpace() {
        while (at < text.size() && std::string(" \t\r\n").find(text[at]) != std::string::npos) {
            ++at;
        }
    }

    bool take(const std::string& word) {
        // Space is skipped even when the word is then not found, so a failed take can still move
        // `at`, though not past a token.
        skipSpace();
        if (text.compare(at, word.size(), word) == 0) {
            at += word.size();
            return true;
        }
        return false;
    }

    void expect(char c) {
        if (!take(std::string(1, c))) {
            fail(std::string("expected '") + c + "'");
        }
    }

    JsonValue parseValue() {
        JsonValue value;
        skipSpace();
        if (take("null")) {
            return value;
        }
        if (take("true") || take("false")) {
            value.kind = JsonValue::BOOLEAN;
            // `at` is just past the word and both words end in e; the letter before it is u in
            // true and s in false.
            value.boolean = text[at - 1] == 'e' && text[at - 2] == 'u';
        } else if (at < text.size() && text[at] == '"') {
            value.kind = JsonValue::STRING;
            value.text = parseString();
        } else if (take("[")) {
            value.kind = JsonValue::ARRAY;
            // The closing bracket is looked for before the comma, so [] gives no items, while in
            // [1,] the comma is taken and parseValue then fails on the bracket.
            for (bool first = true; !take("]"); first = false) {
                if (!first) {
                    expect(',');
                }
                value.items.push_back(parseValue());
            }
        } else if (take("{")) {
            value.kind = JsonValue::OBJECT;
            for (bool first = true; !take("}"); first = false) {
                if (!first) {
                    expect(',');
                }
                // parseString wants the quote exactly at `at` and skips no space itself.
                skipSpace();
                const std::string name = parseString();
                expect(':');
                // A repeated name overwrites the earlier value, so the last one counts.
                value.members[name] = parseValue();
            }
        } else {
            value.kind = JsonValue::NUMBER;
            char* end = nullptr;
            value.number = std::strtod(text.c_str() + at, &end);
            // strtod leaves `end` at the start when it converts nothing, as with empty input or a
            // stray bracket.
            if (end == text.c_str() + at) {
                fail("no value");
            }
            at = static_cast<size_t>(end - text.c_str());
        }
        return value;
    }

    void appendUtf8(std::string& out, unsigned code) {
        // Four hex digits reach at most 0xffff, so three bytes are enough. For example 0xe4 gives
        // 0xc0 | 3 and 0x80 | 0x24, the bytes c3 a4.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    std::string parseString() {
        if (at >= text.size() || text[at] != '"') {
            fail("expected a string");
        }
        std::string out;
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (static_cast<unsigned char>(text[at]) < 0x20) {
                fail("control character in a string");
            }
            if (text[at] != '\\') {
                out += text[at];
                continue;
            }
            const char escape = text.at(++at);
            if (escape == 'u') {
                appendUtf8(out,
                           static_cast<unsigned>(std::stoul(text.substr(at + 1, 4), nullptr, 16)));
                // Stops on the last digit; the loop's own ++at moves past it.
                at += 4;
            } else if (std::string("\"\\/").find(escape) != std::string::npos) {
                out += escape;
            } else {
                // The strings run in parallel: n has index 2 in `from`, and index 2 of `to` is the
                // line feed.
                const std::string from = "bfnrt", to = "\b\f\n\r\t";
                const size_t which = from.find(escape);
                if (which == std::string::npos) {
                    fail("bad escape");
                }
                out += to[which];
            }
        }
        if (at >= text.size()) {
            fail("unterminated string");
        }
        ++at;
        return out;
    }

    const std::string& text;
    size_t at = 0;
};

} // namespace

const JsonValue& JsonValue::operator[](const std::string& name) const {
    // The map's own operator[] would insert a missing name and cannot be used on a const map.
    const auto it = members.find(name);
    if (kind != OBJECT || it == members.end()) {
        throw std::runtime_error("JSON: no member " + name);
    }
    return it->second;
}

std::vector<std::string> JsonValue::strings() const {
    std::vector<std::string> result;
    for (const JsonValue& item : items) {
        if (item.kind != STRING) {
            throw std::runtime_error("JSON: not a string");
        }
        result.push_back(item.text);
    }
    return result;
}

namespace {

// Decodes each sequence to its code point and refuses what RFC 3629 rules out: stray
// continuation bytes, truncated sequences, overlong forms, surrogates, code points past U+10FFFF.
void requireUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: e2 shifted right by 4 is 14, so three
        // bytes. A continuation byte such as 80 matches no case and gives 0.
        const size_t length = lead < 0x80       ? 1
                              : lead >> 5 == 6  ? 2
                              : lead >> 4 == 14 ? 3
                              : lead >> 3 == 30 ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) {
            throw std::runtime_error("JSON: not UTF-8 at byte " + std::to_string(i));
        }
        // The mask keeps the payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for four.
        unsigned long code = length == 1 ? lead : lead & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if (next >> 6 != 2) {
                throw std::runtime_error("JSON: not UTF-8 at byte " + std::to_string(i + k));
            }
            code = (code << 6) | (next & 0x3f);
        }
        // Indexed by length, the smallest code point that needs it: c0 80 decodes to 0, below
        // 0x80, and is refused as overlong.
        static const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
            throw std::runtime_error("JSON: ill-formed UTF-8 at byte " + std::to_string(i));
        }
        i += length;
    }
}

} // namespace

JsonValue JsonValue::parse(const std::string& document) {
    requireUtf8(document);
    return Parser(document).document();
}
