/*
 * Makes CMS signatures over code directories by running the openssl command under a certificate
 * authority created for the test process, and edits the resulting DER where openssl has no option
 * for what is wanted. A request goes from the cache in `sign` to `made`, which signs the first
 * code directory, then adds the listed attributes and signs again, and adds the timestamp last.
 * The steps hand data on through files of fixed names in the one directory of `authority`, so two
 * signatures must not be made at the same time.
 */
#include "CmsSigner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <plist/plist.h>

#include "ChildProcess.h"
#include "PlistBytes.h"
#include "TempDir.h"
#include "checker/signing/CodeDigest.h"
#include "checker/signing/CodeSignature.h"

namespace CmsSigner {

// The team and the common name are repeated in the subjects of "developer" and "expired" in
// `issued`, and must be changed together with them.
const char* const team = "ABCDE12345";
const char* const commonName = "Developer ID Application: Example Corp (ABCDE12345)";

} // namespace CmsSigner

namespace {

// Serves both `openssl ca` and `openssl ts`; its file names are relative, so the commands must run
// in the authority's directory. "unique_subject = no" is needed because "developer" and "expired"
// have the same subject. The policy has to name organizationalUnitName, which carries the team,
// since `openssl ca` drops subject fields that its policy leaves out.
const char* const authorityConfig = R"([ca]
default_ca = here
[here]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
email_in_dn = no
[any]
commonName = supplied
organizationalUnitName = optional
organizationName = optional
countryName = optional
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, codeSigning
[tsa]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[stamper]
serial = tsaserial
signer_cert = tsa.pem
signer_key = tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
ess_cert_id_alg = sha256
ess_cert_id_chain = no
tsa_name = no
)";

// The openssl command on the PATH; empty when there is none.
const std::string& opensslCommand() {
    // The search runs once a process, so a later change of PATH has no effect.
    static const std::string found = [] {
        const char* path = std::getenv("PATH");
        std::string dirs = path == nullptr ? "" : path;
        for (size_t at = 0; at <= dirs.size();) {
            // The last entry has no colon after it: find gives npos, which min cuts to the end of
            // the string. For "/usr/bin:/bin" the entries start at 0 and 9, and the next start,
            // 14, is past the size of 13 and ends the loop.
            const size_t end = std::min(dirs.find(':', at), dirs.size());
            std::string candidate = dirs.substr(at, end - at) + "/openssl";
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            at = end + 1;
        }
        return std::string();
    }();
    return found;
}

// Runs in `directory`, against which the file names in `args` resolve, and turns a nonzero exit
// status into an exception, so callers can read the output files without a check. `args` starts
// with the subcommand, which the message names.
void openssl(const std::string& directory, std::vector<std::string> args) {
    ChildProcess child;
    child.args = {opensslCommand()};
    child.args.insert(child.args.end(), args.begin(), args.end());
    child.workingDir = directory;
    const ProcessResult r = child.run();
    if (r.exitStatus != 0) {
        throw std::runtime_error("openssl " + args[0] + " failed: " + r.err);
    }
}

// One certificate to make. `name` is the stem of its .key, .csr and .pem files, `issuer` the
// `name` of another entry, and `extensions` a section of `authorityConfig`.
struct Issued {
    const char* name;
    const char* subject;
    const char* issuer; // "self" for the root
    const char* extensions;
    const char* notAfter;
};

// The certificates, each issuer before what it issues; RSA keys, whose signatures are of one
// size, so that a signature signed again over changed bytes keeps its size.
const Issued issued[] = {
    {"root", "/CN=Test Root CA/O=Test", "self", "authority", "20600101000000Z"},
    {"intermediate", "/CN=Test Developer ID CA/O=Test", "root", "authority", "20600101000000Z"},
    {"developer", "/CN=Developer ID Application: Example Corp (ABCDE12345)/OU=ABCDE12345",
     "intermediate", "leaf", "20400101000000Z"},
    {"other", "/CN=Developer ID Application: Other Corp (ZYXWV98765)/OU=ZYXWV98765", "intermediate",
     "leaf", "20400101000000Z"},
    {"expired", "/CN=Developer ID Application: Example Corp (ABCDE12345)/OU=ABCDE12345",
     "intermediate", "leaf", "20210101000000Z"},
    {"tsa", "/CN=Test Timestamp Authority/O=Test", "root", "tsa", "20400101000000Z"},
};

// Makes the key, then the request, then the certificate. The issuer's .pem and .key must already
// be in `dir`, which the order of `issued` ensures.
void issue(const TempDir& dir, const Issued& each) {
    const std::string name = each.name;
    openssl(dir.path(), {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                         name + ".key"});
    openssl(dir.path(),
            {"req", "-new", "-key", name + ".key", "-subj", each.subject, "-out", name + ".csr"});
    // The start date is fixed in the past for the sake of "expired", which is valid for the year
    // 2020 alone; a start at the time of the run would lie after its end.
    std::vector<std::string> args = {"ca",
                                     "-config",
                                     "ca.cnf",
                                     "-batch",
                                     "-notext",
                                     "-in",
                                     name + ".csr",
                                     "-out",
                                     name + ".pem",
                                     "-extensions",
                                     each.extensions,
                                     "-startdate",
                                     "20200101000000Z",
                                     "-enddate",
                                     each.notAfter};
    if (std::string(each.issuer) == "self") {
        args.insert(args.end(), {"-selfsign", "-keyfile", name + ".key"});
    } else {
        args.insert(args.end(), {"-cert", std::string(each.issuer) + ".pem", "-keyfile",
                                 std::string(each.issuer) + ".key"});
    }
    openssl(dir.path(), args);
}

// Built on the first call and kept until the process ends, so signatures made at different times
// chain to the same root, the one whose hash `rootSha256` gives.
const TempDir& authority() {
    static const std::unique_ptr<TempDir> dir = [] {
        auto made = std::make_unique<TempDir>();
        made->write("ca.cnf", authorityConfig);
        // `openssl ca` needs its database and serial file to exist before the first certificate,
        // and updates both with each one it issues.
        made->write("index.txt", "");
        made->write("serial", "01\n");
        for (const Issued& each : issued) {
            issue(*made, each);
        }
        // The leaf is left out because `cms -sign` puts the signer's certificate in by itself.
        made->write("chain.pem",
                    readFile(*made / "intermediate.pem") + readFile(*made / "root.pem"));
        return made;
    }();
    return *dir;
}

// A DER element of tag `tag` holding `content`.
std::string element(unsigned char tag, const std::string& content) {
    // Lengths below 128 take one byte. Longer ones take a byte with the high bit set that counts
    // the length bytes, then those bytes, highest first.
    std::string length;
    if (content.size() < 0x80) {
        length = std::string(1, static_cast<char>(content.size()));
    } else {
        // For 300 bytes, 0x012c, the loop puts 2c and then 01 in front of it, and the count of 2
        // makes the first byte 0x82: 82 01 2c.
        for (size_t n = content.size(); n != 0; n >>= 8) {
            length.insert(length.begin(), static_cast<char>(n & 0xff));
        }
        length.insert(length.begin(), static_cast<char>(0x80 | length.size()));
    }
    return std::string(1, static_cast<char>(tag)) + length + content;
}

// The elements of the DER content `content`, each whole (tag and length included).
std::vector<std::string> elements(const std::string& content) {
    std::vector<std::string> found;
    // Expects well-formed DER with tags of one byte. Nested elements are not entered: they stay
    // inside the one that holds them.
    for (size_t at = 0; at < content.size();) {
        size_t length = static_cast<unsigned char>(content[at + 1]);
        size_t header = 2;
        // In 30 82 01 2c the low bits of 0x82 say that two length bytes follow; they give 300, the
        // header grows to 4, and the next element starts 304 bytes on.
        if (length & 0x80) {
            const size_t bytes = length & 0x7f;
            length = 0;
            for (size_t i = 0; i < bytes; ++i) {
                length = length << 8 | static_cast<unsigned char>(content[at + 2 + i]);
            }
            header += bytes;
        }
        found.push_back(content.substr(at, header + length));
        at += header + length;
    }
    return found;
}

// The content of the DER element `whole`, its tag and length left out.
std::string contentOf(const std::string& whole) {
    // A length byte of 0x82 means a header of 2 + 2 bytes, one of 0x05 a header of 2.
    const size_t lengthByte = static_cast<unsigned char>(whole[1]);
    return whole.substr(2 + ((lengthByte & 0x80) != 0 ? (lengthByte & 0x7f) : 0));
}

std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) {
        all += part;
    }
    return all;
}

// `signedData` with the fields of its one signer info changed by `change`:
// ContentInfo { OID, [0] SignedData { ..., signerInfos SET { SignerInfo } } }.
std::string withSigner(const std::string& signedData,
                       const std::function<void(std::vector<std::string>&)>& change) {
    // Each contentOf strips one wrapper. For the second field of the ContentInfo these are [0] and
    // the SignedData sequence, for the last field of the SignedData the SET and the signer info's
    // sequence.
    std::vector<std::string> info = elements(contentOf(signedData));
    std::vector<std::string> data = elements(contentOf(contentOf(info[1])));
    std::vector<std::string> signer = elements(contentOf(contentOf(data.back())));
    change(signer);
    // Rebuilt from the inside out, because a changed field alters the length of every wrapper
    // around it.
    data.back() = element(0x31, element(0x30, joined(signer)));
    info[1] = element(0xa0, element(0x30, joined(data)));
    return element(0x30, joined(info));
}

// `signedData`'s one signer info with the timestamp token `token` as an unsigned attribute.
std::string withToken(const std::string& signedData, const std::string& token) {
    const std::string timestampOid("\x06\x0b\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x02\x0e", 13);
    // Unsigned attributes, tag 0xa1, are the last field of a signer info and lie outside what the
    // signature covers, so appending them leaves it valid. The signer info must not have such a
    // field yet.
    return withSigner(signedData, [&token, &timestampOid](std::vector<std::string>& fields) {
        fields.push_back(element(0xa1, element(0x30, timestampOid + element(0x31, token))));
    });
}

// The signature value of the one signer info: its OCTET STRING after the signature algorithm.
std::string signatureValue(const std::string& signedData) {
    const std::vector<std::string> info = elements(contentOf(signedData));
    const std::vector<std::string> data = elements(contentOf(contentOf(info[1])));
    const std::vector<std::string> signer = elements(contentOf(contentOf(data.back())));
    // Only the signer info's own fields are looked at, so an OCTET STRING nested in a signed
    // attribute, such as the message digest, is not taken for the signature.
    for (const std::string& field : signer) {
        if (field[0] == 0x04) {
            return contentOf(field);
        }
    }
    throw std::runtime_error("the signer info holds no signature value");
}

// The token covers the signature value as it stands now, so anything that signs again must come
// before this call.
std::string timestamped(const TempDir& dir, const std::string& signedData) {
    dir.write("value.bin", signatureValue(signedData));
    dir.write("tsaserial", "01\n"); // one serial for every token: tokens of one size
    // "-cert" asks for the authority's certificate inside the token, since chain.pem does not hold
    // it.
    openssl(dir.path(), {"ts", "-query", "-data", "value.bin", "-sha256", "-cert", "-no_nonce",
                         "-out", "query.tsq"});
    // "-token_out" writes the bare token, the form the attribute holds, in place of a whole
    // timestamp response.
    openssl(dir.path(), {"ts", "-reply", "-config", "ca.cnf", "-section", "stamper", "-queryfile",
                         "query.tsq", "-token_out", "-out", "token.der"});
    return withToken(signedData, readFile(dir / "token.der"));
}

// The enumerator's value is the index, so the names must stand in the order of Identity's
// enumerators, and each must be a `name` in `issued`.
const char* leafOf(CmsSigner::Identity identity) {
    static const char* const names[] = {"developer", "other", "expired"};
    return names[static_cast<int>(identity)];
}

// DER orders the elements of a SET by their encodings, as unsigned bytes.
std::string setOf(std::vector<std::string> members) {
    std::sort(members.begin(), members.end(),
              [](const std::string& left, const std::string& right) {
                  // Where char is signed, a plain comparison would put a byte such as 0x82 before
                  // 0x41 and give an order that is not DER.
                  return std::lexicographical_compare(
                      left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
                          return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
                      });
              });
    return element(0x31, joined(members));
}

// These are whole DER elements, tag and length included, and are joined to their values without a
// call of `element`.
const std::string cdHashesOid("\x06\x09\x2a\x86\x48\x86\xf7\x63\x64\x09\x01", 11);
const std::string cdHashes2Oid("\x06\x09\x2a\x86\x48\x86\xf7\x63\x64\x09\x02", 11);
const std::string sha1Oid("\x06\x05\x2b\x0e\x03\x02\x1a", 7);
const std::string sha256Oid("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);

// CDHashes: an OCTET STRING of the XML property list { cdhashes: [data, ...] }, each hash cut
// to 20 bytes, as libplist writes it.
std::string cdHashesAttribute(const std::vector<CmsSigner::Hash>& hashes) {
    const std::unique_ptr<void, decltype(&plist_free)> dictionary(plist_new_dict(), &plist_free);
    plist_t array = plist_new_array();
    for (const CmsSigner::Hash& hash : hashes) {
        // A SHA-1 hash has 20 bytes and stays whole; a SHA-256 hash loses its last 12.
        const std::string cut = hash.digest.substr(0, 20);
        plist_array_append_item(array, plist_new_data(cut.data(), cut.size()));
    }
    // The dictionary owns the array from here on, as the array owns its items, so freeing the
    // dictionary frees them all.
    plist_dict_set_item(dictionary.get(), "cdhashes", array);
    return element(0x30, cdHashesOid + setOf({element(0x04, xmlOf(dictionary.get()))}));
}

// CDHashes2: one value a hash, SEQUENCE { digest algorithm, OCTET STRING hash }.
std::string cdHashes2Attribute(const std::vector<CmsSigner::Hash>& hashes) {
    std::vector<std::string> values;
    values.reserve(hashes.size());
    for (const CmsSigner::Hash& hash : hashes) {
        // The hash goes in at full length here, unlike in CDHashes, and any type other than SHA-1
        // is labelled SHA-256. setOf then sorts the values, so their order need not be that of the
        // directories.
        values.push_back(
            element(0x30, (hash.hashType == CodeSignature::sha1Type ? sha1Oid : sha256Oid) +
                              element(0x04, hash.digest)));
    }
    return element(0x30, cdHashes2Oid + setOf(values));
}

// Each directory's own hash, in the hash type its header names (the byte at offset 37).
std::vector<CmsSigner::Hash> ownHashes(const std::vector<std::string>& codeDirectories) {
    std::vector<CmsSigner::Hash> hashes;
    for (const std::string& directory : codeDirectories) {
        // `at` throws for a blob too short to have this byte. The hash is taken over the whole
        // blob.
        const auto hashType = static_cast<uint8_t>(directory.at(37));
        hashes.push_back({hashType, hashType == CodeSignature::sha1Type
                                        ? CodeDigest::sha1(directory)
                                        : CodeDigest::sha256(directory)});
    }
    return hashes;
}

// The attributes that `listing` asks for of `codeDirectories`.
std::vector<std::string> listedAttributes(const std::vector<std::string>& codeDirectories,
                                          const CmsSigner::Listing& listing) {
    std::vector<std::string> attributes;
    // Starts from fresh hashes for each attribute, so a change meant for one list does not reach
    // the other. An empty `change` leaves the directories' own hashes.
    const auto changed = [&codeDirectories](const auto& change) {
        std::vector<CmsSigner::Hash> hashes = ownHashes(codeDirectories);
        if (change) {
            change(hashes);
        }
        return hashes;
    };
    if (listing.cdHashes) {
        attributes.push_back(cdHashesAttribute(changed(listing.changeCdHashes)));
    }
    if (listing.cdHashes2) {
        attributes.push_back(cdHashes2Attribute(changed(listing.changeCdHashes2)));
    }
    return attributes;
}

// `signedData` with `added` among its signed attributes and its signature value made anew by
// `openssl dgst -sign` with `leaf`'s key over their DER, which is a SET of them.
std::string withAttributes(const TempDir& dir, const std::string& signedData,
                           const std::vector<std::string>& added, const std::string& leaf) {
    return withSigner(signedData, [&](std::vector<std::string>& fields) {
        // Among the signer info's fields the signed attributes are the one tagged 0xa0; the new
        // ones join those that openssl wrote, whose message digest still holds because the signed
        // content is the same.
        const auto signedAttributes = std::find_if(
            fields.begin(), fields.end(), [](const std::string& f) { return f[0] == '\xa0'; });
        std::vector<std::string> attributes = elements(contentOf(*signedAttributes));
        attributes.insert(attributes.end(), added.begin(), added.end());
        // CMS stores the signed attributes under the tag 0xa0 but signs them as a SET, tag 0x31.
        // The two forms differ in the first byte alone, so the sorted set serves for both.
        const std::string set = setOf(attributes);
        *signedAttributes = "\xa0" + set.substr(1);
        dir.write("attributes.der", set);
        // The signer info keeps the algorithm fields that `cms -sign` wrote, so the hash and the
        // key must be the same as there: SHA-256 and the leaf's own key.
        openssl(dir.path(),
                {"dgst", "-sha256", "-sign", leaf + ".key", "-out", "value.bin", "attributes.der"});
        const auto value = std::find_if(fields.begin(), fields.end(),
                                        [](const std::string& f) { return f[0] == 0x04; });
        *value = element(0x04, readFile(dir / "value.bin"));
    });
}

// `codeDirectories` must not be empty. The first is the content that the signature covers
// directly; the others are bound through the listed attributes alone.
std::string made(const std::vector<std::string>& codeDirectories, CmsSigner::Identity identity,
                 bool timestamp, const CmsSigner::Listing& listing) {
    const TempDir& dir = authority();
    dir.write("cd.bin", codeDirectories.front());
    const std::string leaf = leafOf(identity);
    // "-binary" keeps openssl from translating line ends in the code directory, which would change
    // its hash. The signature is detached: it holds the digest of cd.bin and not its bytes.
    openssl(dir.path(), {"cms", "-sign", "-binary", "-in", "cd.bin", "-signer", leaf + ".pem",
                         "-inkey", leaf + ".key", "-certfile", "chain.pem", "-md", "sha256",
                         "-nosmimecap", "-outform", "DER", "-out", "cms.der"});
    std::string signature = readFile(dir / "cms.der");
    const std::vector<std::string> added = listedAttributes(codeDirectories, listing);
    if (!added.empty()) {
        signature = withAttributes(dir, signature, added, leaf);
    }
    // The timestamp comes last because signing again in `withAttributes` replaces the value that
    // the token covers.
    return timestamp ? timestamped(dir, signature) : signature;
}

} // namespace

namespace CmsSigner {

// An empty text means that signatures can be made; otherwise it names what the machine lacks.
std::string unavailable() {
    return opensslCommand().empty()
               ? "the openssl command (Debian's openssl) makes the test signatures"
               : "";
}

std::string sign(const std::vector<std::string>& codeDirectories, Identity identity, bool timestamp,
                 const Listing& listing) {
    // Functions cannot be compared, so a listing with a change has no key for the cache and is
    // signed anew at each call.
    if (listing.changeCdHashes || listing.changeCdHashes2) {
        return made(codeDirectories, identity, timestamp, listing);
    }
    // Two runs of openssl over the same input can differ, for instance in the signing time; the
    // cache gives equal requests the same bytes and saves the commands. The code directories are
    // in the key by their content. If `made` throws, nothing is stored and the next call tries
    // again.
    static std::map<std::tuple<std::vector<std::string>, Identity, bool, bool, bool>, std::string>
        signatures;
    const auto key =
        std::make_tuple(codeDirectories, identity, timestamp, listing.cdHashes, listing.cdHashes2);
    const auto found = signatures.find(key);
    if (found != signatures.end()) {
        return found->second;
    }
    return signatures.emplace(key, made(codeDirectories, identity, timestamp, listing))
        .first->second;
}

// The root's key is made anew in every process, so its fingerprint cannot be a constant. It is
// taken over the DER form, since the PEM text would hash differently.
std::string rootSha256() {
    openssl(authority().path(), {"x509", "-in", "root.pem", "-outform", "DER", "-out", "root.der"});
    return CodeDigest::sha256(readFile(authority() / "root.der"));
}

} // namespace CmsSigner
