#include "checker/signing/CodeEntitlements.h"

#include "checker/formats/PropertyList.h"

namespace {

// Real entitlements are a flat dictionary with a few arrays; these are far beyond them.
const PropertyList::Limits limits = {64, 10000};

const PropertyList::Wording wording = {"the entitlements nest", "the entitlements hold", "",
                                       "the entitlements are no XML property list of a dictionary"};

// The names of the dictionary's entries whose value is not `false`, in its order.
std::vector<std::string> grantedNames(PropertyList::Value dictionary) {
    std::vector<std::string> names;
    dictionary.forEachEntry([&names](const std::string& key, PropertyList::Value value) {
        if (value.boolean().value_or(true)) {
            names.push_back(key);
        }
    });
    return names;
}

} // namespace

namespace CodeEntitlements {

Granted read(const std::string& xml) {
    const PropertyList::Parsed parsed =
        PropertyList::parse(xml, limits, PropertyList::Forms::XML_ONLY, wording);
    if (parsed.refusal) {
        return {{}, parsed.refusal->message};
    }
    return {grantedNames(parsed.dictionary->root()), std::nullopt};
}

} // namespace CodeEntitlements
