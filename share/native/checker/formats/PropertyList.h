// The check's one reader of property lists (a bundle's Info.plist, its seal, a signature's
// entitlements), over the property list library. The bytes are measured before the library sees
// them: it descends once per level on the stack and copies a binary list's element each time the
// list refers to it, so a small hostile file would overflow the check's stack or expand without
// end. What it parses is read through views that keep the library's types to this unit.
#ifndef KELVOR_CHECKER_FORMATS_PROPERTYLIST_H
#define KELVOR_CHECKER_FORMATS_PROPERTYLIST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace PropertyList {

struct Limits {
    size_t depth;    // levels of arrays and dictionaries
    uint64_t values; // values (and dictionary keys) in all, as the library makes them
};

enum class Forms {
    XML_ONLY, // a binary list ("bplist…") is refused unread
    ANY,      // every form the library reads: XML and binary
};

// How a refusal's message speaks of the list: "<nests> arrays and dictionaries more than
// <depth> levels deep", "<holds> more than <values> values<valuesCounted>", and noDictionary
// whole.
struct Wording {
    const char* nests;
    const char* holds;
    const char* valuesCounted;
    const char* noDictionary;
};

// Of a file, as "it".
inline constexpr Wording fileWording = {"it nests", "it holds",
                                        ", counting each reference to an element",
                                        "it is no property list of a dictionary"};

struct Refusal {
    enum Kind {
        TOO_DEEP,        // more levels than the limit, or a binary object that contains itself
        TOO_MANY_VALUES, // more values than the limit
        MALFORMED,       // a binary list whose offsets, counts or references leave the file
        OTHER_FORM,      // a binary list where only XML is read
        NO_DICTIONARY,   // the library reads no list from the bytes, or one of another value
    };
    Kind kind;
    // Built from the limits and the wording; noDictionary for the last three kinds.
    std::string message;

    // Whether the measure refused the bytes before the library saw them.
    bool beforeParsing() const {
        return kind == TOO_DEEP || kind == TOO_MANY_VALUES || kind == MALFORMED;
    }
};

enum class Type { NONE, DICTIONARY, ARRAY, STRING, DATA, BOOLEAN, INTEGER, REAL, OTHER };

// A value of a parsed list, or none (a null view: an item that is not there). Valid as long as
// the Document it was read from; copying it copies the view only.
class Value {
public:
    Value() = default;
    explicit operator bool() const { return node != nullptr; }

    Type type() const; // NONE for a null view
    // The item `key` of a dictionary; a null view when there is none or this is no dictionary.
    Value item(const char* key) const;
    // The entries of a dictionary or the items of an array; 0 for anything else.
    size_t size() const;
    // The item `index` of an array; a null view past its end or when this is no array.
    Value element(size_t index) const;
    // Calls `use` with each key and value of a dictionary, in the list's order; with none for
    // anything else. The library copies each key and aborts on one that holds a NUL, which only
    // a binary list can hold: call it only on a list read with Forms::XML_ONLY.
    void forEachEntry(const std::function<void(const std::string& key, Value value)>& use) const;

    // The value when it is of that type, else nothing. A string and data come whole, NULs
    // included (a binary list's string may hold one); an integer is read as unsigned.
    std::optional<std::string> string() const;
    std::optional<std::string> data() const;
    std::optional<bool> boolean() const;
    std::optional<uint64_t> integer() const;
    std::optional<double> real() const;

private:
    friend class Document;
    explicit Value(void* node) : node(node) {}
    void* node = nullptr;
};

struct Parsed;

// A parsed list, owned: freed with the Document. Move-only.
class Document {
public:
    Value root() const { return Value(tree.get()); }

private:
    friend Parsed parse(const std::string& bytes, const Limits& limits, Forms forms,
                        const Wording& wording);
    struct Free {
        void operator()(void* tree) const;
    };
    explicit Document(void* tree) : tree(tree) {}
    std::unique_ptr<void, Free> tree;
};

// Exactly one of the two.
struct Parsed {
    std::optional<Document> dictionary;
    std::optional<Refusal> refusal;
};

// The dictionary that `bytes` holds in one of `forms`, or why not. The bytes are measured
// first: binary lists object by object, each once, counting what a reference to one stands for;
// text lists by their open containers and their elements or separators, outside comments and
// strings, which may count more than the library makes, never less. Only bytes within `limits`
// reach the library. Linear in the size of `bytes` up to the parse; throws nothing but
// std::bad_alloc.
Parsed parse(const std::string& bytes, const Limits& limits, Forms forms, const Wording& wording);

} // namespace PropertyList

#endif // KELVOR_CHECKER_FORMATS_PROPERTYLIST_H
