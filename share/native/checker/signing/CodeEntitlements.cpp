#include "checker/signing/CodeEntitlements.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "checker/formats/PlistNesting.h"

namespace {

// Real entitlements are a flat dictionary with a few arrays; these are far beyond them.
const PlistNesting::Limits limits = {64, 10000};

struct PlistFree {
    void operator()(plist_t plist) const { plist_free(plist); }
};

// The names of the dictionary's entries whose value is not `false`, in its order.
std::vector<std::string> grantedNames(plist_t dictionary) {
    std::vector<std::string> names;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dictionary, &iter);
    char* key = nullptr;
    plist_t value = nullptr;
    for (plist_dict_next_item(dictionary, iter, &key, &value); value;
         plist_dict_next_item(dictionary, iter, &key, &value)) {
        uint8_t granted = 1;
        if (plist_get_node_type(value) == PLIST_BOOLEAN) {
            plist_get_bool_val(value, &granted);
        }
        if (granted != 0 && key) {
            names.emplace_back(key);
        }
        std::free(key);
        key = nullptr;
    }
    std::free(iter);
    return names;
}

std::optional<std::string> shapeProblem(PlistNesting::Verdict verdict) {
    switch (verdict) {
    case PlistNesting::Verdict::TOO_DEEP:
        return "the entitlements nest arrays and dictionaries more than " +
               std::to_string(limits.depth) + " levels deep";
    case PlistNesting::Verdict::TOO_MANY_VALUES:
        return "the entitlements hold more than " + std::to_string(limits.values) + " values";
    case PlistNesting::Verdict::MALFORMED:
    case PlistNesting::Verdict::FITS:
        break;
    }
    return std::nullopt;
}

} // namespace

namespace CodeEntitlements {

Granted read(const std::string& xml) {
    Granted granted;
    granted.problem = shapeProblem(PlistNesting::measure(xml, limits));
    if (granted.problem) {
        return granted;
    }
    plist_t parsed = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &parsed);
    const std::unique_ptr<void, PlistFree> root(parsed);
    if (!parsed || plist_get_node_type(parsed) != PLIST_DICT) {
        granted.problem = "the entitlements are no XML property list of a dictionary";
        return granted;
    }
    granted.names = grantedNames(parsed);
    return granted;
}

} // namespace CodeEntitlements
