// The signature is verified in steps, each with its own reason, rather than by one CMS_verify
// with its chain: real signatures outlive their certificates, so the chain is verified at the
// secure timestamp's time, which only the signature's own unsigned attribute tells.
#include "checker/signing/CmsSignature.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "checker/signing/CmsCodeDirectories.h"

const std::string_view CmsSignature::appleRootSha256(
    "\xb0\xb1\x73\x0e\xcb\xc7\xff\x45\x05\x14\x2c\x49\xf1\x29\x5e\x6e"
    "\xda\x6b\xca\xed\x7e\x2c\x68\xc5\xbe\x91\xb5\xa1\x10\x01\xf0\x24",
    32);

namespace {

// Why the signature does not bind the code; thrown within this file only, and caught where
// verify turns it into the problem.
struct Invalid {
    std::string reason;
};

// Turns an OpenSSL release function into a stateless deleter, so that a throw of Invalid between
// two steps still frees what the earlier ones made.
template <typename T, void (*release)(T*)>
struct Releasing {
    void operator()(T* object) const { release(object); }
};
// Frees the stack and drops a reference on each certificate in it, which matches what
// CMS_get1_certs hands out.
void releaseCertificates(STACK_OF(X509) * certificates) {
    sk_X509_pop_free(certificates, X509_free);
}
using CmsPointer =
    std::unique_ptr<CMS_ContentInfo, Releasing<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Certificates =
    std::unique_ptr<STACK_OF(X509), Releasing<STACK_OF(X509), releaseCertificates>>;
using TstInfo = std::unique_ptr<TS_TST_INFO, Releasing<TS_TST_INFO, TS_TST_INFO_free>>;
using Store = std::unique_ptr<X509_STORE, Releasing<X509_STORE, X509_STORE_free>>;
using StoreContext =
    std::unique_ptr<X509_STORE_CTX, Releasing<X509_STORE_CTX, X509_STORE_CTX_free>>;

const unsigned char* bytesOf(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

std::string_view viewOf(const ASN1_STRING* string) {
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
            static_cast<size_t>(ASN1_STRING_length(string))};
}

// The signed data in `der`, or Invalid naming `what` when it is none.
CmsPointer signedData(std::string_view der, const std::string& what) {
    // d2i_CMS_ContentInfo moves the pointer it is given, so it gets a copy. Other CMS types, such
    // as enveloped data, can parse too and are refused by the type.
    const unsigned char* at = bytesOf(der);
    CmsPointer cms(d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        throw Invalid{what + " is no CMS signed data"};
    }
    return cms;
}

std::string digestName(int nid) {
    switch (nid) {
    case NID_sha1:
        return "SHA-1";
    case NID_sha256:
        return "SHA-256";
    case NID_sha384:
        return "SHA-384";
    case NID_sha512:
        return "SHA-512";
    default:
        return std::string(OBJ_nid2sn(nid));
    }
}

// `bytes` hashed by the digest algorithm `algorithm`, spent from `spending`.
std::string digestOf(const X509_ALGOR* algorithm, std::string_view bytes,
                     const ReaderSpending& spending) {
    // The blob or the timestamp token names the algorithm, so it may be unknown here. The bytes
    // are spent before they are hashed.
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    const EVP_MD* type = EVP_get_digestbyobj(object);
    if (type == nullptr) {
        throw Invalid{"the CMS signature uses the digest algorithm " +
                      digestName(OBJ_obj2nid(object)) + ", which is not known here"};
    }
    spending.bytes(bytes.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, type, nullptr);
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// The first subject entry of kind `nid` as UTF-8, or an empty string when there is none or it
// cannot be converted; `text` then stays null, which OPENSSL_free accepts.
std::string nameEntry(const X509* certificate, int nid) {
    const X509_NAME* name = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) {
        return "";
    }
    unsigned char* text = nullptr;
    const int size =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    std::string entry = size < 0 ? "" : std::string(reinterpret_cast<char*>(text), size);
    OPENSSL_free(text);
    return entry;
}

std::string timeText(std::time_t time) {
    std::tm fields{};
    gmtime_r(&time, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return text;
}

// The fields are in UTC, so timegm and not mktime has to turn them into a time: mktime would read
// them in the local zone.
std::string timeText(const ASN1_TIME* time) {
    std::tm fields{};
    return ASN1_TIME_to_tm(time, &fields) == 1 ? timeText(timegm(&fields)) : "an unreadable time";
}

// With exactly one signer, the certificate, team and timestamp judged later belong to the same
// signature. `cms` owns the signer, which lives as long as it.
CMS_SignerInfo* onlySigner(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    const int count = signers == nullptr ? 0 : sk_CMS_SignerInfo_num(signers);
    if (count != 1) {
        throw Invalid{"the CMS signature has " + std::to_string(count) + " signers, not one"};
    }
    return sk_CMS_SignerInfo_value(signers, 0);
}

// Matches the signer to a certificate embedded in the blob; one that stays null tells that none
// matched. This must run before verifySignedAttributes, because CMS_SignerInfo_verify needs the
// public key that it sets. The certificate still belongs to `cms`.
X509* signerCertificate(CMS_ContentInfo* cms, CMS_SignerInfo* signer) {
    CMS_set1_signers_certs(cms, nullptr, 0);
    X509* certificate = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, nullptr, nullptr);
    if (certificate == nullptr) {
        throw Invalid{"the CMS signature carries no certificate of its signer"};
    }
    return certificate;
}

// The signature over the signed attributes, the code directory of slot 0 that their
// messageDigest binds, and the others that they list.
void verifySignedAttributes(CMS_SignerInfo* signer,
                            const std::vector<CmsSignature::Directory>& directories,
                            const ReaderSpending& spending) {
    // The count is -1 when there are no signed attributes; then nothing could carry the
    // messageDigest read below.
    if (CMS_signed_get_attr_count(signer) <= 0) {
        throw Invalid{"the CMS signature has no signed attributes"};
    }
    // This verifies the signature over the attributes, not what they say, so messageDigest still
    // has to be compared with the code directory's hash below.
    if (CMS_SignerInfo_verify(signer) != 1) {
        throw Invalid{"the CMS signature does not verify over its signed attributes with its "
                      "signer's certificate"};
    }
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, nullptr);
    // The -3 makes the lookup strict: it gives null unless the attribute occurs once, with a
    // single value, an octet string. Two messageDigest attributes are thus refused like a missing
    // one.
    const auto* messageDigest = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    const std::string hash = digestOf(digest, directories.front().blob, spending);
    if (messageDigest == nullptr || viewOf(messageDigest) != hash) {
        const ASN1_OBJECT* object = nullptr;
        X509_ALGOR_get0(&object, nullptr, nullptr, digest);
        throw Invalid{"the CMS signature's messageDigest is not the " +
                      digestName(OBJ_obj2nid(object)) + " hash of its code directory"};
    }
    // The attributes are verified by now, so a hash listed in them binds an alternate directory as
    // messageDigest binds the first.
    const std::optional<std::string> unbound =
        CmsCodeDirectories::unbound(signer, directories, spending);
    if (unbound) {
        throw Invalid{*unbound};
    }
}

// The TSTInfo of a timestamp token whose own signature verifies over it.
TstInfo verifiedTstInfo(std::string_view token) {
    const CmsPointer cms = signedData(token, "the secure timestamp");
    // No store is passed, since CMS_NO_SIGNER_CERT_VERIFY leaves out the chain building that would
    // use it. The null data argument means the content that the token itself embeds.
    if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, nullptr,
                   CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
        throw Invalid{"the secure timestamp's signature does not verify"};
    }
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    const unsigned char* at =
        content == nullptr || *content == nullptr ? nullptr : ASN1_STRING_get0_data(*content);
    TstInfo info(at == nullptr ? nullptr
                               : d2i_TS_TST_INFO(nullptr, &at, ASN1_STRING_length(*content)));
    if (!info) {
        throw Invalid{"the secure timestamp holds no timestamp information"};
    }
    return info;
}

// The time of the secure timestamp that covers the signer's signature; nothing without one.
std::optional<std::time_t> timestampTime(CMS_SignerInfo* signer, const ReaderSpending& spending) {
    // The token is made from the finished signature, so it can only be an unsigned attribute; its
    // own signature and its imprint are what is checked.
    const int index = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1);
    if (index < 0) {
        return std::nullopt;
    }
    // OpenSSL keeps a SEQUENCE value in encoded form, tag and length included, so the view passed
    // on is a whole DER structure for signedData.
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, index), 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
        throw Invalid{"the secure timestamp is no CMS signed data"};
    }
    const TstInfo info = verifiedTstInfo(viewOf(value->value.sequence));
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const std::string signature = std::string(viewOf(CMS_SignerInfo_get0_signature(signer)));
    // The imprint hashes the signer's signature value, not the code directory, with an algorithm
    // that the token names. A token issued for another signature can verify by itself but differs
    // here.
    if (viewOf(TS_MSG_IMPRINT_get_msg(imprint)) !=
        digestOf(TS_MSG_IMPRINT_get_algo(imprint), signature, spending)) {
        throw Invalid{"the secure timestamp does not cover this signature"};
    }
    std::tm fields{};
    if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &fields) != 1) {
        throw Invalid{"the secure timestamp's time cannot be read"};
    }
    return timegm(&fields);
}

// The signer's team, in its certificate's organizational unit, is the code directory's.
void checkTeam(const X509* certificate, const std::string& team) {
    const std::string unit = nameEntry(certificate, NID_organizationalUnitName);
    if (unit != team) {
        throw Invalid{"the signer's certificate is of team " + (unit.empty() ? "none" : unit) +
                      ", the code directory of team " + (team.empty() ? "none" : team)};
    }
    const std::string name = nameEntry(certificate, NID_commonName);
    // For the unit ABCDE12345 the suffix is " (ABCDE12345)", 13 characters, so a name like
    // "Developer ID Application: Example (ABCDE12345)" passes.
    const std::string suffix = " (" + unit + ")";
    // The size comes first: with a shorter name the subtraction would wrap to a huge position, for
    // which compare throws std::out_of_range.
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        throw Invalid{"the signer's certificate \"" + name + "\" does not name its team " + unit};
    }
}

// The certificate of `certificates` that issued `subject`, or null.
X509* issuerOf(STACK_OF(X509) * certificates, X509* subject) {
    // X509_check_issued compares names and key identifiers but verifies no signature, so this only
    // proposes an issuer, which verifyChain has to prove. The result is borrowed from the stack.
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* candidate = sk_X509_value(certificates, i);
        if (candidate != subject && X509_check_issued(candidate, subject) == X509_V_OK) {
            return candidate;
        }
    }
    return nullptr;
}

// The last certificate of the chain that the blob carries from `signer` up.
X509* topOf(STACK_OF(X509) * certificates, X509* signer) {
    // Climbs one issuer a turn until a certificate is self-issued or its issuer is not in the
    // blob. A signer, an intermediate and a root take two climbs and a stop. The count of
    // certificates bounds the loop, so two that name each other as issuer cannot keep it going.
    X509* top = signer;
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* issuer =
            X509_check_issued(top, top) == X509_V_OK ? nullptr : issuerOf(certificates, top);
        if (issuer == nullptr) {
            break;
        }
        top = issuer;
    }
    return top;
}

// OTHER is an answer and no failure. `digest` and `size` are compared only once X509_digest has
// filled them. judge calls this after verifyChain, so the chain stays NONE when it does not
// verify.
CmsSignature::Chain chainEnd(X509* top, std::string_view rootSha256) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool apple = X509_check_issued(top, top) == X509_V_OK &&
                       X509_digest(top, EVP_sha256(), digest, &size) == 1 &&
                       std::string_view(reinterpret_cast<const char*>(digest), size) == rootSha256;
    return apple ? CmsSignature::Chain::APPLE : CmsSignature::Chain::OTHER;
}

// `when` is judge's phrase for the time that was used. Without a current certificate the name is
// empty and the last, general reason is given.
std::string chainFailure(X509_STORE_CTX* context, const std::string& when) {
    const int error = X509_STORE_CTX_get_error(context);
    const X509* certificate = X509_STORE_CTX_get_current_cert(context);
    const std::string name =
        "the certificate \"" + (certificate ? nameEntry(certificate, NID_commonName) : "") + "\"";
    if (error == X509_V_ERR_CERT_HAS_EXPIRED && certificate) {
        return name + " expired on " + timeText(X509_get0_notAfter(certificate)) + ", before " +
               when;
    }
    if (error == X509_V_ERR_CERT_NOT_YET_VALID && certificate) {
        return name + " is valid only from " + timeText(X509_get0_notBefore(certificate)) +
               ", after " + when;
    }
    return name + " of the signer's chain does not verify: " + X509_verify_cert_error_string(error);
}

// Each certificate from the signer's up to `top` verified by the next, all valid at `time`.
void verifyChain(STACK_OF(X509) * certificates, X509* signer, X509* top, std::time_t time,
                 const std::string& when) {
    // The store holds `top` alone, so no root of the system can anchor the chain; `certificates`
    // only supplies the links. Success shows a consistent chain up to `top`, and chainEnd then
    // tells whose it is. The context uses the store, and being declared later it is destroyed
    // first.
    const Store store(X509_STORE_new());
    const StoreContext context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_add_cert(store.get(), top) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), signer, certificates) != 1) {
        throw Invalid{"the signer's chain cannot be verified here"};
    }
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    // Replaces OpenSSL's default, the present time, at which a timestamped signature would fail
    // once its certificate had expired.
    X509_VERIFY_PARAM_set_time(parameters, time);
    // Apple's certificates mark their own extensions critical; the top certificate stands for
    // itself, whether or not it is a root, and a root's own signature is verified too.
    X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_IGNORE_CRITICAL |
                                                X509_V_FLAG_PARTIAL_CHAIN |
                                                X509_V_FLAG_CHECK_SS_SIGNATURE);
    if (X509_verify_cert(context.get()) != 1) {
        throw Invalid{chainFailure(context.get(), when)};
    }
}

// What verifyToRoot returns, into `verdict` as far as it gets; throws Invalid.
void judge(std::string_view der, const std::vector<CmsSignature::Directory>& directories,
           const std::string& team, std::time_t now, const ReaderSpending& spending,
           std::string_view rootSha256, CmsSignature& verdict) {
    if (der.size() > CmsSignature::maxSize) {
        throw Invalid{"the CMS blob of " + std::to_string(der.size()) + " bytes is larger than " +
                      std::to_string(CmsSignature::maxSize)};
    }
    const CmsPointer cms = signedData(der, "the CMS blob");
    CMS_SignerInfo* signer = onlySigner(cms.get());
    const Certificates certificates(CMS_get1_certs(cms.get()));
    spending.entries(certificates ? static_cast<uint64_t>(sk_X509_num(certificates.get())) : 0);
    X509* certificate = signerCertificate(cms.get(), signer);
    // Set before the checks that can throw, so that a verdict with a problem still names its
    // signer; the timestamp is likewise set before the chain is verified.
    verdict.signer = nameEntry(certificate, NID_commonName);
    verifySignedAttributes(signer, directories, spending);
    checkTeam(certificate, team);
    const std::optional<std::time_t> stamped = timestampTime(signer, spending);
    verdict.timestamp = stamped.has_value();
    X509* top = topOf(certificates.get(), certificate);
    verifyChain(certificates.get(), certificate, top, stamped.value_or(now),
                (stamped ? "the secure timestamp's time " : "the time of the check ") +
                    timeText(stamped.value_or(now)));
    verdict.chain = chainEnd(top, rootSha256);
}

} // namespace

CmsSignature CmsSignature::verifyToRoot(std::string_view der,
                                        const std::vector<Directory>& directories,
                                        const std::string& team, std::time_t now,
                                        const ReaderSpending& spending,
                                        std::string_view rootSha256) {
    CmsSignature verdict;
    try {
        // The fields that judge filled before it threw stay in the verdict beside the problem.
        judge(der, directories, team, now, spending, rootSha256, verdict);
    } catch (const Invalid& invalid) {
        verdict.problem = invalid.reason;
    }
    return verdict;
}
