// The two attributes are read into one form, a list of hashes, and judged by one comparison:
// CDHashes lists its hashes in the directories' order and cut to 20 bytes, CDHashes2 names the
// digest algorithm of each and holds it whole, so a directory's entry is found by place in the
// one and by algorithm in the other (DER sorts a SET's values, which loses their order).
#include "checker/signing/CmsCodeDirectories.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "checker/formats/PropertyList.h"

namespace {

const char* const cdHashesOid = "1.2.840.113635.100.9.1";
const char* const cdHashes2Oid = "1.2.840.113635.100.9.2";
// The cut of a code directory's hash that CDHashes holds, as a seal's cdhash.
const size_t truncatedSize = 20;

// A property list of one key and an array of a few hashes; these bounds are far beyond it.
const PropertyList::Limits limits = {8, 1000};
const PropertyList::Wording wording = {
    "the CMS signature's CDHashes attribute nests", "the CMS signature's CDHashes attribute holds",
    "", "the CMS signature's CDHashes attribute is no XML property list of a dictionary"};

// What an attribute lists: each hash with its digest algorithm (NID_undef where it names
// none), and whether its entries stand in the directories' order.
struct Listing {
    const char* attribute;
    bool ordered;
    size_t width; // of the hashes compared; 0 for whole ones
    std::vector<std::pair<int, std::string>> entries;
};

struct Unbound {
    std::string reason;
};

std::string_view viewOf(const ASN1_STRING* string) {
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
            static_cast<size_t>(ASN1_STRING_length(string))};
}

// The values of the signed attribute of type `oid`; null without one.
X509_ATTRIBUTE* attributeOf(CMS_SignerInfo* signer, const char* oid) {
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> type(OBJ_txt2obj(oid, 1),
                                                                         &ASN1_OBJECT_free);
    const int index = CMS_signed_get_attr_by_OBJ(signer, type.get(), -1);
    return index < 0 ? nullptr : CMS_signed_get_attr(signer, index);
}

int digestNid(uint8_t hashType) {
    return hashType == 1 ? NID_sha1 : NID_sha256;
}

// CDHashes' one value: an OCTET STRING of the property list.
Listing cdHashes(X509_ATTRIBUTE* attribute, const ReaderSpending& spending) {
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || value->type != V_ASN1_OCTET_STRING) {
        throw Unbound{wording.noDictionary};
    }
    const std::string xml(viewOf(value->value.octet_string));
    spending.bytes(xml.size());
    const PropertyList::Parsed parsed =
        PropertyList::parse(xml, limits, PropertyList::Forms::XML_ONLY, wording);
    if (parsed.refusal) {
        throw Unbound{parsed.refusal->message};
    }
    const PropertyList::Value hashes = parsed.dictionary->root().item("cdhashes");
    Listing listing{"CDHashes", true, truncatedSize, {}};
    spending.entries(hashes.size());
    for (size_t i = 0; i < hashes.size(); ++i) {
        const std::optional<std::string> hash = hashes.element(i).data();
        if (!hash) {
            break;
        }
        listing.entries.emplace_back(NID_undef, *hash);
    }
    if (hashes.type() != PropertyList::Type::ARRAY || listing.entries.size() != hashes.size()) {
        throw Unbound{"the CMS signature's CDHashes attribute holds no array of data as its "
                      "cdhashes"};
    }
    return listing;
}

// One value of CDHashes2: SEQUENCE { digest algorithm OBJECT IDENTIFIER, hash OCTET STRING }.
std::pair<int, std::string> algorithmAndHash(const ASN1_TYPE* value) {
    using Sequence = std::unique_ptr<ASN1_SEQUENCE_ANY, void (*)(ASN1_SEQUENCE_ANY*)>;
    const unsigned char* at = value != nullptr && value->type == V_ASN1_SEQUENCE
                                  ? ASN1_STRING_get0_data(value->value.sequence)
                                  : nullptr;
    const Sequence fields(
        at == nullptr
            ? nullptr
            : d2i_ASN1_SEQUENCE_ANY(nullptr, &at, ASN1_STRING_length(value->value.sequence)),
        [](ASN1_SEQUENCE_ANY* sequence) { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); });
    if (!fields || sk_ASN1_TYPE_num(fields.get()) != 2 ||
        sk_ASN1_TYPE_value(fields.get(), 0)->type != V_ASN1_OBJECT ||
        sk_ASN1_TYPE_value(fields.get(), 1)->type != V_ASN1_OCTET_STRING) {
        throw Unbound{"the CMS signature's CDHashes2 attribute holds a value that is no digest "
                      "algorithm and hash"};
    }
    return {OBJ_obj2nid(sk_ASN1_TYPE_value(fields.get(), 0)->value.object),
            std::string(viewOf(sk_ASN1_TYPE_value(fields.get(), 1)->value.octet_string))};
}

Listing cdHashes2(X509_ATTRIBUTE* attribute, const ReaderSpending& spending) {
    Listing listing{"CDHashes2", false, 0, {}};
    const int count = X509_ATTRIBUTE_count(attribute);
    spending.entries(static_cast<uint64_t>(count));
    for (int i = 0; i < count; ++i) {
        listing.entries.push_back(algorithmAndHash(X509_ATTRIBUTE_get0_type(attribute, i)));
    }
    return listing;
}

// The hashes that `listing` gives for the directory at `index` of that digest algorithm.
std::vector<std::string> entriesFor(const Listing& listing, size_t index, int algorithm) {
    std::vector<std::string> hashes;
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        const auto& [nid, hash] = listing.entries[i];
        if (listing.ordered ? i == index : nid == algorithm) {
            hashes.push_back(hash);
        }
    }
    return hashes;
}

void judge(const Listing& listing, const std::vector<CmsSignature::Directory>& directories) {
    const std::string attribute =
        "the CMS signature's " + std::string(listing.attribute) + " attribute lists ";
    for (size_t i = 0; i < directories.size(); ++i) {
        const CmsSignature::Directory& directory = directories[i];
        const std::vector<std::string> hashes =
            entriesFor(listing, i, digestNid(directory.hashType));
        const std::string own =
            listing.width == 0 ? directory.hash : directory.hash.substr(0, listing.width);
        if (hashes.empty()) {
            throw Unbound{attribute + "no hash for " + directory.name};
        }
        if (std::find(hashes.begin(), hashes.end(), own) == hashes.end()) {
            throw Unbound{attribute + "another hash for " + directory.name + " than its own"};
        }
    }
    if (listing.entries.size() > directories.size()) {
        throw Unbound{attribute + std::to_string(listing.entries.size()) + " hashes for " +
                      std::to_string(directories.size()) + " code directories"};
    }
}

} // namespace

namespace CmsCodeDirectories {

std::optional<std::string> unbound(CMS_SignerInfo* signer,
                                   const std::vector<CmsSignature::Directory>& directories,
                                   const ReaderSpending& spending) {
    try {
        X509_ATTRIBUTE* first = attributeOf(signer, cdHashesOid);
        X509_ATTRIBUTE* second = attributeOf(signer, cdHashes2Oid);
        if (first != nullptr) {
            judge(cdHashes(first, spending), directories);
        }
        if (second != nullptr) {
            judge(cdHashes2(second, spending), directories);
        }
        if (first == nullptr && second == nullptr && directories.size() > 1) {
            return "the CMS signature does not bind " + directories[1].name +
                   ": it has no CDHashes or CDHashes2 signed attribute";
        }
    } catch (const Unbound& unbound) {
        return unbound.reason;
    }
    return std::nullopt;
}

} // namespace CmsCodeDirectories
