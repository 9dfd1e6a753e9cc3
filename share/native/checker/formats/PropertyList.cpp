#include "checker/formats/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace {

// ---- The measure: how deeply the bytes nest and how many values the library would make --------

enum class Verdict {
    FITS,
    TOO_DEEP,
    TOO_MANY_VALUES,
    MALFORMED,
};

// ---- Binary property lists -------------------------------------------------------------------

const size_t trailerSize = 32;

struct BinaryList {
    const std::string& bytes;
    size_t offsetSize = 0;
    size_t refSize = 0;
    uint64_t objectCount = 0;
    uint64_t topObject = 0;
    uint64_t offsetTable = 0;

    // The big-endian number of `size` bytes at `at`; nothing when it leaves the file.
    std::optional<uint64_t> number(uint64_t at, size_t size) const {
        if (size == 0 || size > 8 || at > bytes.size() || bytes.size() - at < size) {
            return std::nullopt;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) {
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    }

    std::optional<uint64_t> offsetOf(uint64_t object) const {
        return number(offsetTable + object * offsetSize, offsetSize);
    }
};

// The trailer's fields, checked against the file; false when they do not fit it.
bool readTrailer(BinaryList& list) {
    const std::string& b = list.bytes;
    if (b.size() < 8 + trailerSize) {
        return false;
    }
    const size_t at = b.size() - trailerSize;
    list.offsetSize = static_cast<unsigned char>(b[at + 6]);
    list.refSize = static_cast<unsigned char>(b[at + 7]);
    list.objectCount = list.number(at + 8, 8).value_or(0);
    list.topObject = list.number(at + 16, 8).value_or(0);
    list.offsetTable = list.number(at + 24, 8).value_or(0);
    return list.offsetSize >= 1 && list.offsetSize <= 8 && list.refSize >= 1 && list.refSize <= 8 &&
           list.objectCount > 0 && list.objectCount <= b.size() &&
           list.topObject < list.objectCount && list.offsetTable <= at &&
           (at - list.offsetTable) / list.offsetSize >= list.objectCount;
}

struct Object {
    bool container = false; // an array, a set (which the library reads as an array) or a dictionary
    uint64_t refsAt = 0;    // where its references start
    uint64_t refCount = 0;  // how many it holds, keys and values both for a dictionary
};

// The object's kind and, for a container, the references it holds; nothing when
// the object does not fit the file.
std::optional<Object> readObject(const BinaryList& list, uint64_t object) {
    const std::optional<uint64_t> at = list.offsetOf(object);
    const std::optional<uint64_t> marker = at ? list.number(*at, 1) : std::nullopt;
    if (!marker) {
        return std::nullopt;
    }
    const unsigned type = static_cast<unsigned>(*marker >> 4);
    Object result;
    result.container = type == 0xA || type == 0xC || type == 0xD;
    if (!result.container) {
        return result;
    }
    uint64_t count = *marker & 0xF;
    uint64_t refs = *at + 1;
    if (count == 0xF) {
        // The count follows as an integer object: 0x1n and 2^n bytes.
        const std::optional<uint64_t> intMarker = list.number(refs, 1);
        if (!intMarker || (*intMarker >> 4) != 0x1 || (*intMarker & 0xF) > 3) {
            return std::nullopt;
        }
        const size_t size = size_t(1) << (*intMarker & 0xF);
        const std::optional<uint64_t> counted = list.number(refs + 1, size);
        if (!counted) {
            return std::nullopt;
        }
        count = *counted;
        refs += 1 + size;
    }
    const uint64_t slots = type == 0xD ? 2 : 1;
    if (refs > list.bytes.size() || count > (list.bytes.size() - refs) / list.refSize / slots) {
        return std::nullopt;
    }
    result.refsAt = refs;
    result.refCount = count * slots;
    return result;
}

// Depth-first from the top object with a stack of its own, every object's depth worked out
// once: a container is one level more than its deepest element. An object met again while it
// is being worked out contains itself.
class DepthWalk {
public:
    DepthWalk(const BinaryList& list, const PropertyList::Limits& limits)
        : list(list), limits(limits), state(list.objectCount, UNSEEN), depth(list.objectCount, 0),
          values(list.objectCount, 0) {}

    Verdict measure() {
        if (!enter(list.topObject)) {
            return tooMuch;
        }
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.object.refCount) {
                if (!leave()) {
                    return Verdict::TOO_MANY_VALUES;
                }
                continue;
            }
            const std::optional<uint64_t> ref =
                list.number(frame.object.refsAt + frame.next++ * list.refSize, list.refSize);
            if (!ref || *ref >= list.objectCount) {
                return Verdict::MALFORMED;
            }
            const uint64_t child = *ref;
            if (state[child] == OPEN) {
                return Verdict::TOO_DEEP; // it contains itself
            }
            if (state[child] == UNSEEN && !enter(child)) {
                return tooMuch;
            }
            if (state[child] == DONE && !add(frame.index, child)) {
                return Verdict::TOO_MANY_VALUES;
            }
        }
        return depth[list.topObject] > limits.depth ? Verdict::TOO_DEEP : Verdict::FITS;
    }

private:
    enum : uint8_t { UNSEEN, OPEN, DONE };
    struct Frame {
        uint64_t index;
        Object object;
        uint64_t next; // the next of its references to follow
    };

    // False, with tooMuch saying why, when the object does not fit the file or opens one level
    // too many.
    bool enter(uint64_t index) {
        const std::optional<Object> object = readObject(list, index);
        if (!object) {
            tooMuch = Verdict::MALFORMED;
            return false;
        }
        depth[index] = object->container ? 1 : 0;
        values[index] = 1;
        if (object->refCount == 0) {
            state[index] = DONE;
            return true;
        }
        state[index] = OPEN;
        stack.push_back({index, *object, 0});
        tooMuch = Verdict::TOO_DEEP;
        return stack.size() <= limits.depth;
    }

    // False when the values that the element adds to its container are too many.
    bool leave() {
        const uint64_t index = stack.back().index;
        state[index] = DONE;
        stack.pop_back();
        return stack.empty() || add(stack.back().index, index);
    }

    // A parser copies an element each time it is referred to, so each reference counts all the
    // values beneath it.
    bool add(uint64_t container, uint64_t element) {
        depth[container] = std::max(depth[container], depth[element] + 1);
        values[container] += values[element];
        return values[container] <= limits.values;
    }

    const BinaryList& list;
    const PropertyList::Limits limits;
    std::vector<uint8_t> state;
    std::vector<uint32_t> depth;
    std::vector<uint64_t> values; // the object's, and all it holds, as parsed
    std::vector<Frame> stack;
    Verdict tooMuch = Verdict::MALFORMED;
};

// ---- Text property lists ---------------------------------------------------------------------

// The position after the first `end` at or after `from`; the text's end when there is none.
size_t after(const std::string& text, size_t from, const std::string& end) {
    const size_t at = text.find(end, from);
    return at == std::string::npos ? text.size() : at + end.size();
}

bool startsAt(const std::string& text, size_t at, const std::string& prefix) {
    return text.compare(at, prefix.size(), prefix) == 0;
}

// A running count of a text form's open containers and of its values.
class TextCount {
public:
    explicit TextCount(const PropertyList::Limits& limits) : limits(limits) {}

    void open() {
        verdict = ++depth > limits.depth ? Verdict::TOO_DEEP : verdict;
        value();
    }
    void close() { depth -= depth > 0 ? 1 : 0; }
    void value() {
        if (++values > limits.values && verdict == Verdict::FITS) {
            verdict = Verdict::TOO_MANY_VALUES;
        }
    }
    bool fits() const { return verdict == Verdict::FITS; }
    Verdict result() const { return verdict; }

private:
    const PropertyList::Limits limits;
    size_t depth = 0;
    uint64_t values = 0;
    Verdict verdict = Verdict::FITS;
};

// The XML form: <array> and <dict> elements that are not empty-element tags open a level; every
// element is a value (or a key, which a parser keeps as one).
Verdict measureXml(const std::string& text, const PropertyList::Limits& limits) {
    TextCount count(limits);
    for (size_t i = text.find('<'); i < text.size() && count.fits(); i = text.find('<', i)) {
        if (startsAt(text, i, "<!--")) {
            i = after(text, i, "-->");
        } else if (startsAt(text, i, "<![CDATA[")) {
            i = after(text, i, "]]>");
        } else if (startsAt(text, i, "</array") || startsAt(text, i, "</dict")) {
            count.close();
            i = after(text, i, ">");
        } else {
            const bool container = startsAt(text, i, "<array") || startsAt(text, i, "<dict");
            const bool element =
                !startsAt(text, i, "</") && !startsAt(text, i, "<?") && !startsAt(text, i, "<!");
            const size_t end = after(text, i, ">");
            const bool empty = end >= 2 && text[end - 2] == '/';
            if (container && !empty) {
                count.open();
            } else if (element) {
                count.value();
            }
            i = end;
        }
    }
    return count.result();
}

// The bracketed forms: ( [ { open a level, ) ] } close it, and each separator (, ; =) starts
// another value, all outside quoted strings.
Verdict measureBrackets(const std::string& text, const PropertyList::Limits& limits) {
    TextCount count(limits);
    char quote = 0;
    for (size_t i = 0; i < text.size() && count.fits(); ++i) {
        const char c = text[i];
        if (quote) {
            i += c == '\\' ? 1 : 0;
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            count.open();
        } else if (c == ')' || c == ']' || c == '}') {
            count.close();
        } else if (c == ',' || c == ';' || c == '=') {
            count.value();
        }
    }
    return count.result();
}

// Binary lists ("bplist00") are followed object by object; text lists (XML, or the bracketed
// forms that newer libraries read) are read both ways: a byte-order mark or stray bytes before
// the first tag must not hide the XML, and what counts inside XML strings only ever counts more.
Verdict measure(const std::string& bytes, const PropertyList::Limits& limits) {
    if (bytes.compare(0, 8, "bplist00") == 0) {
        BinaryList list{bytes};
        return readTrailer(list) ? DepthWalk(list, limits).measure() : Verdict::MALFORMED;
    }
    const Verdict xml = measureXml(bytes, limits);
    return xml != Verdict::FITS ? xml : measureBrackets(bytes, limits);
}

// ---- The parse ---------------------------------------------------------------------------------

std::optional<PropertyList::Refusal> refusalOf(Verdict verdict, const PropertyList::Limits& limits,
                                               const PropertyList::Wording& wording) {
    using Refusal = PropertyList::Refusal;
    switch (verdict) {
    case Verdict::TOO_DEEP:
        return Refusal{Refusal::TOO_DEEP, std::string(wording.nests) +
                                              " arrays and dictionaries more than " +
                                              std::to_string(limits.depth) + " levels deep"};
    case Verdict::TOO_MANY_VALUES:
        return Refusal{Refusal::TOO_MANY_VALUES, std::string(wording.holds) + " more than " +
                                                     std::to_string(limits.values) + " values" +
                                                     wording.valuesCounted};
    case Verdict::MALFORMED:
        return Refusal{Refusal::MALFORMED, wording.noDictionary};
    case Verdict::FITS:
        break;
    }
    return std::nullopt;
}

// The library's tree of the bytes, or null; the library takes a 32-bit length.
plist_t libraryTree(const std::string& bytes, PropertyList::Forms forms) {
    plist_t tree = nullptr;
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        return tree;
    }
    const auto size = static_cast<uint32_t>(bytes.size());
    if (forms == PropertyList::Forms::XML_ONLY) {
        plist_from_xml(bytes.data(), size, &tree);
    } else {
        plist_from_memory(bytes.data(), size, &tree);
    }
    return tree;
}

// What `read` gives when the value is of the type asked for (`matches`), else nothing.
template <typename Read>
auto readIf(bool matches, Read read) -> std::optional<decltype(read())> {
    return matches ? std::optional<decltype(read())>(read()) : std::nullopt;
}

// A string's or data's bytes with their length: a binary list's string may hold a NUL.
std::string wholeBytes(plist_t node, const char* (*get)(plist_t, uint64_t*)) {
    uint64_t length = 0;
    const char* bytes = get(node, &length);
    return bytes ? std::string(bytes, length) : std::string();
}

template <typename T>
T scalarOf(plist_t node, void (*get)(plist_t, T*)) {
    T value{};
    get(node, &value);
    return value;
}

} // namespace

namespace PropertyList {

Type Value::type() const {
    static const std::pair<plist_type, Type> types[] = {
        {PLIST_DICT, Type::DICTIONARY}, {PLIST_ARRAY, Type::ARRAY},
        {PLIST_STRING, Type::STRING},   {PLIST_DATA, Type::DATA},
        {PLIST_BOOLEAN, Type::BOOLEAN}, {PLIST_UINT, Type::INTEGER},
        {PLIST_REAL, Type::REAL},
    };
    if (!node) {
        return Type::NONE;
    }
    const plist_type type = plist_get_node_type(node);
    const auto* found = std::find_if(std::begin(types), std::end(types),
                                     [type](const auto& entry) { return entry.first == type; });
    return found == std::end(types) ? Type::OTHER : found->second;
}

Value Value::item(const char* key) const {
    return Value(type() == Type::DICTIONARY ? plist_dict_get_item(node, key) : nullptr);
}

size_t Value::size() const {
    switch (type()) {
    case Type::DICTIONARY:
        return plist_dict_get_size(node);
    case Type::ARRAY:
        return plist_array_get_size(node);
    default:
        return 0;
    }
}

Value Value::element(size_t index) const {
    return Value(index < size() && type() == Type::ARRAY
                     ? plist_array_get_item(node, static_cast<uint32_t>(index))
                     : nullptr);
}

void Value::forEachEntry(
    const std::function<void(const std::string& key, Value value)>& use) const {
    if (type() != Type::DICTIONARY) {
        return;
    }
    plist_dict_iter raw = nullptr;
    plist_dict_new_iter(node, &raw);
    const std::unique_ptr<void, decltype(&std::free)> iterator(raw, &std::free);
    for (;;) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, raw, &rawKey, &value);
        const std::unique_ptr<char, decltype(&std::free)> key(rawKey, &std::free);
        if (!key || !value) {
            return;
        }
        use(key.get(), Value(value));
    }
}

std::optional<std::string> Value::string() const {
    return readIf(type() == Type::STRING,
                  [this] { return wholeBytes(node, plist_get_string_ptr); });
}

std::optional<std::string> Value::data() const {
    return readIf(type() == Type::DATA, [this] { return wholeBytes(node, plist_get_data_ptr); });
}

std::optional<bool> Value::boolean() const {
    return readIf(type() == Type::BOOLEAN,
                  [this] { return scalarOf<uint8_t>(node, plist_get_bool_val) != 0; });
}

std::optional<uint64_t> Value::integer() const {
    return readIf(type() == Type::INTEGER,
                  [this] { return scalarOf<uint64_t>(node, plist_get_uint_val); });
}

std::optional<double> Value::real() const {
    return readIf(type() == Type::REAL,
                  [this] { return scalarOf<double>(node, plist_get_real_val); });
}

void Document::Free::operator()(void* tree) const {
    plist_free(tree);
}

Parsed parse(const std::string& bytes, const Limits& limits, Forms forms, const Wording& wording) {
    if (std::optional<Refusal> refusal = refusalOf(measure(bytes, limits), limits, wording)) {
        return {std::nullopt, std::move(refusal)};
    }
    if (forms == Forms::XML_ONLY && bytes.compare(0, 6, "bplist") == 0) {
        return {std::nullopt, Refusal{Refusal::OTHER_FORM, wording.noDictionary}};
    }
    Document document(libraryTree(bytes, forms));
    if (document.root().type() != Type::DICTIONARY) {
        return {std::nullopt, Refusal{Refusal::NO_DICTIONARY, wording.noDictionary}};
    }
    return {std::move(document), std::nullopt};
}

} // namespace PropertyList
