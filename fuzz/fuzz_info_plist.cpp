// The bundle's Info.plist on any bytes: the guard measures nesting and values before the
// property list library parses anything, and the library, given only what the guard lets
// through, makes no deeper and no larger a tree than the guard measured. Small limits here, so
// that inputs of a few bytes can reach them.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "checker/BundleTarget.h"
#include "checker/formats/PlistNesting.h"

namespace {

const PlistNesting::Limits limits = {8, 64};

struct Shape {
    size_t depth = 0;
    uint64_t values = 0;
};

// The parsed tree's container levels and its nodes, keys included; recursion stays within the
// small depth that the guard allowed.
void measureTree(plist_t node, size_t depth, Shape& shape) {
    ++shape.values;
    const plist_type type = plist_get_node_type(node);
    if (type != PLIST_ARRAY && type != PLIST_DICT) {
        return;
    }
    shape.depth = std::max(shape.depth, depth + 1);
    if (type == PLIST_ARRAY) {
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            measureTree(plist_array_get_item(node, i), depth + 1, shape);
        }
        return;
    }
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    plist_t value = nullptr;
    // No key asked for: the library's copy of a key asserts that it holds no NUL.
    for (plist_dict_next_item(node, iter, nullptr, &value); value;
         plist_dict_next_item(node, iter, nullptr, &value)) {
        ++shape.values; // the key
        measureTree(value, depth + 1, shape);
    }
    std::free(iter);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    BundleTarget::bundleExecutable(bytes);
    if (PlistNesting::measure(bytes, limits) != PlistNesting::Verdict::FITS) {
        return 0;
    }
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    if (parsed) {
        Shape shape;
        measureTree(parsed, 0, shape);
        plist_free(parsed);
        FUZZ_CHECK(shape.depth <= limits.depth);
        FUZZ_CHECK(shape.values <= limits.values);
    }
    return 0;
}
