#include "CmsSigner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace CmsSigner {

const char* const team = "ABCDE12345";
const char* const commonName = "Developer ID Application: Example Corp (ABCDE12345)";

} // namespace CmsSigner

namespace {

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
    static const std::string found = [] {
        const char* path = std::getenv("PATH");
        std::string dirs = path == nullptr ? "" : path;
        for (size_t at = 0; at <= dirs.size();) {
            const size_t end = std::min(dirs.find(':', at), dirs.size());
            const std::string candidate = dirs.substr(at, end - at) + "/openssl";
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            at = end + 1;
        }
        return std::string();
    }();
    return found;
}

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

void issue(const TempDir& dir, const Issued& each) {
    const std::string name = each.name;
    openssl(dir.path(), {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                         name + ".key"});
    openssl(dir.path(),
            {"req", "-new", "-key", name + ".key", "-subj", each.subject, "-out", name + ".csr"});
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

const TempDir& authority() {
    static const std::unique_ptr<TempDir> dir = [] {
        auto made = std::make_unique<TempDir>();
        made->write("ca.cnf", authorityConfig);
        made->write("index.txt", "");
        made->write("serial", "01\n");
        for (const Issued& each : issued) {
            issue(*made, each);
        }
        made->write("chain.pem",
                    readFile(*made / "intermediate.pem") + readFile(*made / "root.pem"));
        return made;
    }();
    return *dir;
}

// A DER element of tag `tag` holding `content`.
std::string element(unsigned char tag, const std::string& content) {
    std::string length;
    if (content.size() < 0x80) {
        length = std::string(1, static_cast<char>(content.size()));
    } else {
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
    for (size_t at = 0; at < content.size();) {
        size_t length = static_cast<unsigned char>(content[at + 1]);
        size_t header = 2;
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

// `signedData`'s one signer info with the timestamp token `token` as an unsigned attribute:
// ContentInfo { OID, [0] SignedData { ..., signerInfos SET { SignerInfo } } }.
std::string withToken(const std::string& signedData, const std::string& token) {
    const std::string timestampOid("\x06\x0b\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x02\x0e", 13);
    const std::string attribute = element(0xa1, element(0x30, timestampOid + element(0x31, token)));
    std::vector<std::string> info = elements(contentOf(signedData));
    std::vector<std::string> data = elements(contentOf(contentOf(info[1])));
    const std::string signer = contentOf(contentOf(data.back()));
    data.back() = element(0x31, element(0x30, signer + attribute));
    info[1] = element(0xa0, element(0x30, joined(data)));
    return element(0x30, joined(info));
}

// The signature value of the one signer info: its OCTET STRING after the signature algorithm.
std::string signatureValue(const std::string& signedData) {
    const std::vector<std::string> info = elements(contentOf(signedData));
    const std::vector<std::string> data = elements(contentOf(contentOf(info[1])));
    const std::vector<std::string> signer = elements(contentOf(contentOf(data.back())));
    for (const std::string& field : signer) {
        if (field[0] == 0x04) {
            return contentOf(field);
        }
    }
    throw std::runtime_error("the signer info holds no signature value");
}

std::string timestamped(const TempDir& dir, const std::string& signedData) {
    dir.write("value.bin", signatureValue(signedData));
    dir.write("tsaserial", "01\n"); // one serial for every token: tokens of one size
    openssl(dir.path(), {"ts", "-query", "-data", "value.bin", "-sha256", "-cert", "-no_nonce",
                         "-out", "query.tsq"});
    openssl(dir.path(), {"ts", "-reply", "-config", "ca.cnf", "-section", "stamper", "-queryfile",
                         "query.tsq", "-token_out", "-out", "token.der"});
    return withToken(signedData, readFile(dir / "token.der"));
}

const char* leafOf(CmsSigner::Identity identity) {
    static const char* const names[] = {"developer", "other", "expired"};
    return names[static_cast<int>(identity)];
}

} // namespace

namespace CmsSigner {

std::string unavailable() {
    return opensslCommand().empty()
               ? "the openssl command (Debian's openssl) makes the test signatures"
               : "";
}

std::string sign(std::string_view codeDirectory, Identity identity, bool timestamp) {
    static std::map<std::tuple<std::string, Identity, bool>, std::string> made;
    const auto key = std::make_tuple(std::string(codeDirectory), identity, timestamp);
    const auto found = made.find(key);
    if (found != made.end()) {
        return found->second;
    }
    const TempDir& dir = authority();
    dir.write("cd.bin", std::string(codeDirectory));
    const std::string leaf = leafOf(identity);
    openssl(dir.path(), {"cms", "-sign", "-binary", "-in", "cd.bin", "-signer", leaf + ".pem",
                         "-inkey", leaf + ".key", "-certfile", "chain.pem", "-md", "sha256",
                         "-nosmimecap", "-outform", "DER", "-out", "cms.der"});
    std::string signature = readFile(dir / "cms.der");
    if (timestamp) {
        signature = timestamped(dir, signature);
    }
    return made.emplace(key, signature).first->second;
}

} // namespace CmsSigner
