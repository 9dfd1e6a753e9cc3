// The bundle's Info.plist on any bytes: PropertyList measures nesting and values before the
// property list library parses anything, the library, given only what the measure lets through,
// makes no deeper and no larger a tree than the limits, and what PropertyList gives as a
// dictionary is what the library reads as one. Small limits here, so that inputs of a few bytes
// can reach them. And the check's own reading of the input as a bundle's Info.plist spends what
// the budget allows a bundle of the input's size.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "checker/BundleTarget.h"
#include "checker/formats/PropertyList.h"

namespace {

const PropertyList::Limits limits = {8, 64};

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

// Reads the input as Contents/Info.plist of a bundle in the scratch directory, as the check
// reads its target's.
void readAsInfoPlist(const uint8_t* data, size_t size) {
    static const std::string bundle = [] {
        const std::string made = scratchDirectory() + "/Demo.app";
        std::filesystem::create_directories(made + "/Contents/MacOS");
        return made;
    }();
    writeInput(bundle + "/Contents/Info.plist", data, size);
    CheckBudget budget = CheckBudget::unlimited();
    const BundleFiles files(bundle, budget);
    BundleTarget::infoPlistProblem(bundle, files);
    BundleTarget::launcherOf(bundle, files, BundleFiles::Resolve::AS_LAUNCHER);
    checkSpending(budget, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    readAsInfoPlist(data, size);
    const PropertyList::Parsed parsed =
        PropertyList::parse(bytes, limits, PropertyList::Forms::ANY, PropertyList::fileWording);
    if (parsed.refusal && parsed.refusal->beforeParsing()) {
        return 0;
    }
    // Parsed again here, whatever the root: an array at the top must fit the limits too.
    plist_t tree = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &tree);
    FUZZ_CHECK(parsed.dictionary.has_value() == (tree && plist_get_node_type(tree) == PLIST_DICT));
    if (tree) {
        Shape shape;
        measureTree(tree, 0, shape);
        plist_free(tree);
        FUZZ_CHECK(shape.depth <= limits.depth);
        FUZZ_CHECK(shape.values <= limits.values);
    }
    return 0;
}
