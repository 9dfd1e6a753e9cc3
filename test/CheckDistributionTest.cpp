// What applauncher-check says about shipping a bundle: bundles assembled here from Mach-O files
// that CodeSignatureWriter signs (identity, team, hardened runtime, entitlements, timestamp),
// sealed with SealWriter, with JARs that hold Mach-O entries; each finding shown failing and
// passing. And the report on a bundle of the cross-built launcher and a library the linker
// signed, as a packager would first make it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "Bundle.h"
#include "CheckTool.h"
#include "CmsSigner.h"
#include "CodeSignatureWriter.h"
#include "JavaFixtures.h"
#include "SealWriter.h"
#include "TempDir.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

using CodeSignatureWriter::Options;

// These are the Mach-O CPU type numbers: the 64-bit flag 0x01000000 with 12 for ARM and with 7 for
// x86. Each slice is built with one of them, and the report names them back as "arm64" and
// "x86_64".
const uint32_t arm64 = 0x0100000c;
const uint32_t x86_64 = 0x01000007;
// `distributed` gives this team to the launcher and to the libraries alike, so library validation
// finds nothing to refuse until a case calls signByOtherTeam or takes the team away with plain
// Options.
const std::string team = CmsSigner::team;
// One key is true and the other false on purpose: the report is expected to list allow-jit alone,
// so a key that is present with the value false must count as not held.
const std::string jitEntitlements = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>com.apple.security.cs.allow-jit</key><true/>
<key>com.apple.security.cs.disable-library-validation</key><false/>
</dict></plist>)";

// The filter that distributionFindings applies. A finding of a kind missing here, such as
// no-cds-archive, is dropped before the comparison, so a new distribution kind has to be added or
// the cases can neither expect it nor notice it.
const std::set<std::string> distributionKinds = {"code-unsigned",
                                                 "code-signature-invalid",
                                                 "sealed-file-changed",
                                                 "file-not-sealed",
                                                 "hardened-runtime-without-jit",
                                                 "library-validation",
                                                 "architecture-missing",
                                                 "not-notarizable",
                                                 "get-task-allow",
                                                 "launcher-signature",
                                                 "not-looked-at",
                                                 "link-leaves-bundle",
                                                 "unsealed-root-content"};

// A CMS signer of the test's Developer ID of `team`, with a secure timestamp or without.
std::function<std::string(const std::vector<std::string>&)> developerId(bool timestamp) {
    // The flag is captured by value because the function is stored in Options and is called after
    // developerId has returned, once per signing, with the code directories it has to cover.
    return [timestamp](const std::vector<std::string>& codeDirectories) {
        return CmsSigner::sign(codeDirectories, CmsSigner::Identity::DEVELOPER_ID, timestamp);
    };
}

// Signed by the test's Developer ID of another team, ZYXWV98765.
void signByOtherTeam(Options& options) {
    // The team named in the options and the identity that signs change together, so the two agree
    // and the file is well signed. Identifier and flags stay as they were, which leaves the team
    // as the one thing library validation can object to.
    options.teamIdentifier = "ZYXWV98765";
    options.cmsSigner = [](const std::vector<std::string>& codeDirectories) {
        return CmsSigner::sign(codeDirectories, CmsSigner::Identity::OTHER_TEAM, true);
    };
}

// Signed by a Developer ID of `team`, with the hardened runtime and a timestamp.
Options distributed(const std::string& identifier) {
    // Default Options alone make code that the report calls signed ad hoc; these four settings
    // turn it into code fit for distribution. Entitlements are left unset, so whoever needs them,
    // as Design does for the launcher, adds them afterwards.
    Options options;
    options.identifier = identifier;
    options.teamIdentifier = team;
    options.flags = CodeSignature::runtimeFlag;
    options.cmsSigner = developerId(true);
    return options;
}

// How a test bundle's native code is made: by default everything a notarized app holds.
struct Design {
    // Cases change single fields of these defaults, so a finding can be traced to the one thing
    // that was changed.
    Options launcher = distributed("com.example.demo");
    // One slice is made for each entry. A case that adds x86_64 here must add it to libraryCpus
    // and jarEntryCpus too, or the check also reports architecture-missing for the files left
    // behind.
    std::vector<uint32_t> launcherCpus = {arm64};
    // Without a value the library is written unsigned; with plain Options() it is signed ad hoc.
    // The same holds for jarEntry.
    std::optional<Options> library = distributed("libnative");
    std::vector<uint32_t> libraryCpus = {arm64};
    std::optional<Options> jarEntry = distributed("libjar");
    std::vector<uint32_t> jarEntryCpus = {arm64};
    // When false, assemble writes no seal and leaves the resources slot out of the launcher's
    // signature, as in a bundle still under development. Info.plist is bound to the launcher in
    // both cases.
    bool sealed = true;
    std::vector<SealWriter::Rule> moreSealRules;  // beside signing's own, sealing no file
    // These are written before the seal is made, so they are sealed like the rest. A file that
    // should count as added later belongs in the case's afterSigning step instead.
    std::map<std::string, std::string> moreFiles; // relative to Contents -> content

    // A launcher with the hardened runtime and no JIT entitlement is an error of its own
    // (hardened-runtime-without-jit), which would turn up in every case if the default design
    // lacked this.
    Design() { launcher.entitlementsXml = jitEntitlements; }
};

// The Mach-O file of `cpus` (thin for one), each slice signed as `options` say or unsigned.
std::string machOFile(const std::vector<uint32_t>& cpus, uint32_t fileType,
                      const std::optional<Options>& options,
                      const std::map<unsigned, std::string>& slots = {}) {
    // `cpus` must name at least one processor. `slots` maps a special slot's number to the content
    // whose hash the slot shall hold, and the same content goes into every signed slice.
    std::vector<std::string> slices;
    for (const uint32_t cpu : cpus) {
        // An unsigned slice has no code directory, so `slots` has no effect on it.
        if (!options) {
            slices.push_back(CodeSignatureWriter::unsignedMachO(cpu, 16384, fileType));
            continue;
        }
        // The slots are added to a copy, as the caller's options are shared by all slices and stay
        // unchanged.
        Options withSlots = *options;
        for (const auto& [slot, content] : slots) {
            // An entry of `slots` replaces content that the options already hold for the same slot
            // number; the other slots of the options are kept.
            withSlots.specialSlotContents[slot] = content;
        }
        slices.push_back(
            CodeSignatureWriter::sign(CodeSignatureWriter::machO(cpu, 16384, fileType), withSlots));
    }
    return slices.size() == 1 ? slices[0] : CodeSignatureWriter::universal(slices);
}

// The Info.plist of a bundle whose executable is `name`.
std::string infoPlistOf(const std::string& name) {
    // The name goes into the XML as it stands, so it must hold no character that XML wants
    // escaped, such as & or <. The check finds a nested bundle's main executable by this key.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>"
           "CFBundleExecutable</key><string>" +
           name + "</string></dict></plist>\n";
}

// The same bytes are written to disk and hashed into the launcher's Info.plist slot, here and
// wherever the launcher is signed again. They must stay identical: one newline added to the file
// is enough to make the signature invalid.
const std::string infoPlist = infoPlistOf("Demo");

// Paths in a seal, in Design::moreFiles and in the "Contents/..." part of the messages all start
// from this directory.
std::string contentsOf(const Bundle& bundle) {
    return bundle.root + "/Contents";
}

// The file lies in a directory five levels below the bundle's root, which matters to the case that
// replaces it by a relative link: it takes six steps of ".." to get out of the bundle.
std::string libraryPath(const Bundle& bundle) {
    return bundle.root + "/Contents/runtime/Contents/Home/lib/libnative.dylib";
}

// The check names a library inside this JAR by the JAR's path, then "!/" and the entry's name, as
// in native.jar!/darwin/libjar.dylib.
std::string jarPath(const Bundle& bundle) {
    return bundle.appDir + "/native.jar";
}

// Lays the bundle out as `design` says: its files, then the seal, then the launcher signed
// over Info.plist and the seal, as signing goes from the inside out.
void assemble(const Bundle& bundle, const Design& design) {
    // Everything the seal covers has to be in place before SealWriter runs. A file written later
    // would be reported as file-not-sealed, and one rewritten later as sealed-file-changed.
    prepareStartingBundle(bundle);
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR:$APPDIR/native.jar\n"
                       "app.mainclass=demo.Main\n");
    writeFile(bundle.root + "/Contents/Info.plist", infoPlist);
    writeFile(libraryPath(bundle),
              machOFile(design.libraryCpus, SignedSlice::libraryFileType, design.library));
    // Other.class begins with CA FE BA BE, the magic number of Java classes and of universal
    // Mach-O files alike; read as the latter, its next four bytes would announce 0x3d = 61
    // architectures. It must not be taken for native code. The length 8 is given because a plain C
    // string would end at the first zero byte.
    writeJar(jarPath(bundle),
             {{"META-INF/MANIFEST.MF", manifestText("")},
              {"darwin/libjar.dylib",
               machOFile(design.jarEntryCpus, SignedSlice::libraryFileType, design.jarEntry)},
              {"demo/Other.class", std::string("\xCA\xFE\xBA\xBE\0\0\0\x3d", 8)}});
    for (const auto& [relative, content] : design.moreFiles) {
        writeFile(contentsOf(bundle) + "/" + relative, content);
    }
    // Info.plist is bound to the launcher even without a seal, so a test can change that file
    // alone and see only the launcher's signature fail.
    std::map<unsigned, std::string> slots = {{CodeSignature::infoPlistSlot, infoPlist}};
    if (design.sealed) {
        // The seal cannot hold the launcher's hash, since the launcher's code directory in turn
        // holds the seal's hash; hence its path is passed along. The call returns the path of the
        // file it wrote, and reading that back makes the slot match the very bytes on disk.
        const std::string seal =
            SealWriter::seal(contentsOf(bundle), "MacOS/Demo", {}, design.moreSealRules);
        slots[CodeSignature::resourceDirectorySlot] = readFile(seal);
    }
    // The launcher comes last because both of its slots need finished content: Info.plist and,
    // when the bundle is sealed, CodeResources.
    writeFile(bundle.executable, machOFile(design.launcherCpus, SignedSlice::executableFileType,
                                           design.launcher, slots));
}

// The test's identities are not issued by Apple, so every bundle signed with them draws this
// warning, naming each file so signed: set aside from the other findings.
const std::string notAppleIssued =
    "notarization refuses code whose signer is not an Apple-issued identity: ";

// `kinds` and `messages` run in parallel: entry i of both describes the same finding, in the order
// of the report. The warning about identities not issued by Apple appears in neither.
struct Found {
    std::vector<std::string> kinds; // "<severity> <kind>" of the distribution findings
    std::vector<std::string> messages;
    std::string notAppleIssued; // that warning's message, or empty
    nlohmann::json report;
};

// The exit status is left unchecked, since it varies with the findings. Standard error must be
// empty, and output that is no JSON makes the parser throw, which gtest reports as a failure of
// the test.
Found distributionFindings(const Bundle& bundle) {
    const ProcessResult r = runCheck({"--json", bundle.root});
    EXPECT_EQ(r.err, "");
    Found found;
    found.report = nlohmann::json::parse(r.out);
    for (const nlohmann::json& finding : found.report["warnings"]) {
        const std::string kind = finding["kind"].get<std::string>();
        const std::string message = finding["message"].get<std::string>();
        // This test comes before the one by kind, so the warning is set aside whatever its kind
        // is. Otherwise every list of expected kinds would have to carry it.
        if (message.rfind(notAppleIssued, 0) == 0) {
            found.notAppleIssued = message;
        } else if (distributionKinds.count(kind) != 0) {
            // Severity and kind are joined, so a case also notices when a finding keeps its kind
            // but turns from an error into a warning.
            found.kinds.push_back(finding["severity"].get<std::string>() + " " + kind);
            found.messages.push_back(message);
        }
    }
    return found;
}

// The text may stand anywhere in a message, which lets the cases quote just the telling part and
// leave out the bundle's temporary path. An empty list of messages holds nothing and gives false.
bool anyHolds(const std::vector<std::string>& messages, const std::string& text) {
    for (const std::string& message : messages) {
        if (message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// `design` runs before the bundle is laid out and `afterSigning` once it is signed. Both must hold
// a function, since runCase calls them unasked and an empty std::function throws; noChange and
// noEdit fill the place of a step that is not needed.
struct Case {
    const char* name;
    std::function<void(Design&)> design;
    std::function<void(const Bundle&)> afterSigning;
    // Compared as a whole, so order and number count: a surplus finding fails the case just as a
    // missing one does. A kind that occurs twice has to be listed twice.
    std::vector<std::string> kinds;
    std::vector<std::string> messages; // each in some distribution finding
};

// The bundle's distribution findings are of `kinds`, and each of `messages` is in one of them.
Found expectFindings(const Bundle& bundle, const std::vector<std::string>& kinds,
                     const std::vector<std::string>& messages) {
    // The checks are EXPECT and not ASSERT, so a wrong list of kinds does not hide a wrong
    // message, and the findings can still be returned to the caller.
    Found found = distributionFindings(bundle);
    EXPECT_EQ(found.kinds, kinds) << ::testing::PrintToString(found.messages);
    for (const std::string& message : messages) {
        EXPECT_TRUE(anyHolds(found.messages, message)) << message << "\n"
                                                       << ::testing::PrintToString(found.messages);
    }
    return found;
}

void noChange(Design&) {}
void noEdit(const Bundle&) {}

// The findings of the bundle that `c` makes, checked against what `c` expects.
Found runCase(const Case& c) {
    // Each case gets a bundle of its own, so no edit reaches the next one. The returned findings
    // are plain strings and JSON and can be used after that bundle is gone.
    SCOPED_TRACE(c.name);
    const Bundle bundle;
    Design design;
    c.design(design);
    assemble(bundle, design);
    c.afterSigning(bundle);
    return expectFindings(bundle, c.kinds, c.messages);
}

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        runCase(c);
    }
}

// The report describes the launcher's signature even when nothing is wrong, so this note leads
// each list of kinds that expectFindings compares. A list holding nothing else means that the
// check found no fault.
const std::string launcherNote = "note launcher-signature";

TEST(CheckDistributionTest, ANotarizableBundleHasOnlyTheLaunchersSignatureNote) {
    REQUIRE_CMS_SIGNER();
    const Bundle bundle;
    assemble(bundle, Design());
    const Found found = distributionFindings(bundle);
    EXPECT_EQ(found.kinds, std::vector<std::string>{launcherNote});
    // The entitlements end with allow-jit although the launcher's XML also names
    // disable-library-validation, because that key is false there.
    EXPECT_EQ(found.messages,
              std::vector<std::string>{
                  "the launcher's signature: arm64: signed by \"" +
                  std::string(CmsSigner::commonName) + "\", team " + team +
                  ", hardened runtime, entitlements com.apple.security.cs.allow-jit"});
    const nlohmann::json& signatures = found.report["codeSignatures"];
    // One entry for each slice of native code: the launcher, the runtime's library and the library
    // in the JAR, each built for arm64 alone. The class file in the JAR adds none.
    ASSERT_EQ(signatures.size(), 3u) << signatures.dump();
    EXPECT_EQ(signatures[0]["path"], bundle.executable);
    EXPECT_EQ(signatures[0]["architecture"], "arm64");
    EXPECT_EQ(signatures[0]["signature"], "identity");
    EXPECT_EQ(signatures[0]["team"], team);
    EXPECT_EQ(signatures[0]["hardenedRuntime"], true);
    EXPECT_EQ(signatures[0]["timestamp"], true);
    EXPECT_EQ(signatures[0]["signer"], CmsSigner::commonName);
    // The signature is whole and carries an identity, yet its chain does not lead to Apple, which
    // is what the notarization warning checked next is about. The same entry is still expected to
    // be valid.
    EXPECT_EQ(signatures[0]["chain"], "other");
    EXPECT_EQ(found.notAppleIssued, notAppleIssued + bundle.executable + " (arm64), " +
                                        libraryPath(bundle) + " (arm64), " + jarPath(bundle) +
                                        "!/darwin/libjar.dylib (arm64)");
    EXPECT_EQ(signatures[0]["entitlements"],
              nlohmann::json::array({"com.apple.security.cs.allow-jit"}));
    EXPECT_EQ(signatures[0]["valid"], true);
    EXPECT_EQ(signatures[1]["path"], libraryPath(bundle));
    EXPECT_EQ(signatures[2]["path"], jarPath(bundle) + "!/darwin/libjar.dylib");
}

TEST(CheckDistributionTest, UnsignedOrChangedCode) {
    REQUIRE_CMS_SIGNER();
    runCases({
        {"an unsigned arm64 library",
         [](Design& d) { d.library.reset(); },
         noEdit,
         {launcherNote, "error code-unsigned"},
         {"libnative.dylib (arm64) is not signed: Apple silicon Macs refuse to run or load it"}},
        {"an unsigned x86_64 slice",
         [](Design& d) {
             // All three files get both processors, so the library's missing signature is the only
             // fault. It gives two findings: an error for the arm64 slice, which cannot run
             // unsigned, and a warning for the x86_64 slice, which can.
             d.launcherCpus = {arm64, x86_64};
             d.libraryCpus = {arm64, x86_64};
             d.jarEntryCpus = {arm64, x86_64};
             d.library.reset();
         },
         noEdit,
         {launcherNote, "error code-unsigned", "warning code-unsigned"},
         {"libnative.dylib (x86_64) is not signed: Intel Macs run it, but notarization refuses "
          "it"}},
        {"unsigned debug symbols and object files, which nothing signs",
         [](Design& d) {
             // The last argument is the Mach-O file type: 0xa marks a debug symbol file and 0x1 an
             // object file. Both files are part of the seal, so the case shows that neither their
             // missing signatures nor their presence is reported.
             d.moreFiles["runtime/Contents/Home/lib/libnative.dylib.dSYM/Contents/Resources/"
                         "DWARF/libnative.dylib"] =
                 CodeSignatureWriter::unsignedMachO(arm64, 4096, 0xa);
             d.moreFiles["app/native.o"] = CodeSignatureWriter::unsignedMachO(arm64, 4096, 0x1);
         },
         noEdit,
         {launcherNote},
         {}},
        {"an unsigned library inside a JAR",
         [](Design& d) { d.jarEntry.reset(); },
         noEdit,
         {launcherNote, "warning code-unsigned"},
         {"native.jar!/darwin/libjar.dylib (arm64) is not signed: the application fails when it "
          "loads this library on Apple silicon"}},
        {"a library changed after signing",
         noChange,
         [](const Bundle& b) {
             // The code has 16384 bytes, four pages of 4096. Byte 5000 lies in the second page,
             // bytes 4096 to 8191, which is the page the message names. Flipping one bit is sure
             // to change the byte, and the file's hash in the bundle's seal no longer fits either,
             // hence the second error.
             std::string bytes = readFile(libraryPath(b));
             bytes[5000] = static_cast<char>(bytes[5000] ^ 1);
             writeFile(libraryPath(b), bytes);
         },
         {launcherNote, "error code-signature-invalid", "error sealed-file-changed"},
         {"libnative.dylib (arm64) has an invalid signature: page 2 of 4 (bytes 4096-8191) does "
          "not "
          "match its hash; macOS refuses to run or load it",
          "Contents/runtime/Contents/Home/lib/libnative.dylib: its content changed after "
          "signing"}},
        {"Info.plist changed after signing",
         noChange,
         [](const Bundle& b) {
             // One more newline leaves the property list's meaning as it was, but the launcher's
             // slot holds a hash of the bytes. No sealed-file-changed is expected beside it: this
             // file is guarded by the launcher's signature.
             writeFile(b.root + "/Contents/Info.plist", std::string(infoPlist) + "\n");
         },
         {launcherNote, "error code-signature-invalid"},
         {"Contents/MacOS/Demo (arm64) has an invalid signature: it seals Contents/Info.plist, "
          "which changed after signing; macOS refuses to run or load it"}},
    });
}

TEST(CheckDistributionTest, TheSealOfTheBundle) {
    REQUIRE_CMS_SIGNER();
    runCases({
        {"the configuration edited after signing",
         noChange,
         [](const Bundle& b) {
             // The classpath loses native.jar, so the content differs from what was sealed while
             // the file remains a working configuration. The message is expected to add advice
             // that fits the configuration file in particular.
             b.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
         },
         {launcherNote, "error sealed-file-changed"},
         {"Contents/app/Demo.cfg: its content changed after signing",
          "; the configuration file was edited after the bundle was signed: sign the bundle "
          "again after its last change; macOS reports the app as damaged"}},
        {"a file added after signing",
         noChange,
         [](const Bundle& b) { writeFile(b.appDir + "/added.txt", "new"); },
         {launcherNote, "error file-not-sealed"},
         {"Contents/app/added.txt: it is not in the seal and no rule omits it"}},
        {"a sealed file removed",
         noChange,
         [](const Bundle& b) { fs::remove(b.appDir + "/demo/Main.class"); },
         {launcherNote, "error sealed-file-changed"},
         {"Contents/app/demo/Main.class: it was sealed but is missing"}},
        {"a .DS_Store, which the seal omits",
         noChange,
         [](const Bundle& b) { writeFile(b.appDir + "/.DS_Store", "x"); },
         {launcherNote},
         {}},
        {"a rule of the seal refused: files outside the seal are not judged, those in it are",
         [](Design& d) {
             // The expression could match only a path "aa", which the bundle does not hold, so the
             // rule changes nothing about which files are sealed. It merely leaves the check with
             // a rule it refuses to evaluate.
             d.moreSealRules = {{"^(a)\\1$", 30, true}};
         },
         [](const Bundle& b) {
             // Two edits tell the two judgements apart. The added file might be omitted by the
             // rule that was refused, so it goes unreported; the configuration is listed in the
             // seal with its hash, so its change is still an error.
             writeFile(b.appDir + "/added.txt", "new");
             b.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
         },
         {launcherNote, "error sealed-file-changed", "note not-looked-at"},
         {"not looked at: the seal's rule \"^(a)\\1$\": it holds a back-reference (\\1); "
          "without it no file is judged for being outside the seal"}},
        {"the seal rewritten after the launcher was signed",
         noChange,
         [](const Bundle& b) { SealWriter::seal(contentsOf(b), "MacOS/Demo"); },
         {launcherNote},
         {}},
        {"the seal changed after the launcher was signed",
         noChange,
         [](const Bundle& b) {
             // The added file gives the new seal other bytes than the one the launcher was signed
             // over. Sealing again without a change, as in the case before, gives no finding.
             // Since the new seal lists added.txt, the file itself is not reported, only the
             // launcher's slot.
             writeFile(b.appDir + "/added.txt", "new");
             SealWriter::seal(contentsOf(b), "MacOS/Demo");
         },
         {launcherNote, "error code-signature-invalid"},
         {"it seals Contents/_CodeSignature/CodeResources, which changed after signing"}},
    });
}

// The first 20 bytes of the hash of the file's (first) code directory, as a seal holds it.
std::string sealedCodeHash(const std::string& path) {
    // The file's first slice must be signed, as its signature is used without a test. For a
    // universal file the other slices are not looked at.
    const std::vector<SignedSlice> slices =
        SignedSlice::readFile(readFile(path), unlimitedBudget(), "the test's bytes");
    EXPECT_FALSE(slices.empty() || slices[0].signature->codeDirectoryHashes.empty()) << path;
    // EXPECT_FALSE records a failure but does not stop the function, so the condition is repeated
    // here to keep an empty vector from being indexed. A SHA-256 hash of 32 bytes is cut to its
    // first 20.
    return slices.empty() || slices[0].signature->codeDirectoryHashes.empty()
               ? std::string()
               : slices[0].signature->codeDirectoryHashes[0].substr(0, 20);
}

std::string helperPath(const Bundle& bundle) {
    return contentsOf(bundle) + "/Helpers/Helper.app";
}

std::string frameworkPath(const Bundle& bundle) {
    return contentsOf(bundle) + "/Frameworks/Lib.framework";
}

// A helper app and a framework of the versioned layout, each sealed on its own and its
// executable signed over its seal, as signing goes from the inside out.
void addNestedBundles(const Bundle& bundle) {
    // The bundle has already been sealed by assemble when these files are added, so its seal does
    // not know them. The caller has to follow up with sealWithNestedCode.
    const std::string helper = helperPath(bundle);
    writeFile(helper + "/Contents/Resources/helper.txt", "the helper's");
    writeFile(helper + "/Contents/Info.plist", infoPlistOf("Helper"));
    const std::string helperSeal = SealWriter::seal(helper + "/Contents", "MacOS/Helper");
    // The executable is written after its seal because its resources slot needs the seal's
    // finished bytes. Info.plist is hashed from the same text that was written to disk above.
    writeFile(helper + "/Contents/MacOS/Helper",
              machOFile({arm64}, SignedSlice::executableFileType, distributed("helper"),
                        {{CodeSignature::infoPlistSlot, infoPlistOf("Helper")},
                         {CodeSignature::resourceDirectorySlot, readFile(helperSeal)}}));
    // In this layout the version directory takes the place of Contents: the seal lies in it, the
    // executable stands directly in it, and Info.plist is under Resources.
    const std::string version = frameworkPath(bundle) + "/Versions/A";
    writeFile(version + "/Resources/Info.plist", infoPlistOf("Lib"));
    const std::string libSeal = SealWriter::seal(version, "Lib");
    writeFile(version + "/Lib",
              machOFile({arm64}, SignedSlice::libraryFileType, distributed("lib"),
                        {{CodeSignature::infoPlistSlot, infoPlistOf("Lib")},
                         {CodeSignature::resourceDirectorySlot, readFile(libSeal)}}));
    // The links are relative and lead from the framework's root through Versions/Current to
    // Versions/A, so they stay inside the framework. The check finds the framework's executable
    // through Current; with that link gone it reports that the framework holds none.
    fs::create_directory_symlink("A", frameworkPath(bundle) + "/Versions/Current");
    fs::create_symlink("Versions/Current/Lib", frameworkPath(bundle) + "/Lib");
    fs::create_directory_symlink("Versions/Current/Resources",
                                 frameworkPath(bundle) + "/Resources");
}

// Seals the bundle again with `nested` sealed by its code directory's hash, and signs the
// launcher over the new seal.
void sealWithNestedCode(const Bundle& bundle, const Design& design,
                        const SealWriter::NestedCode& nested) {
    // The launcher still carries the hash of the seal that assemble made. Replacing the seal
    // without signing the launcher again would make every nested case start with
    // code-signature-invalid.
    const std::string seal = SealWriter::seal(contentsOf(bundle), "MacOS/Demo", nested);
    writeFile(bundle.executable,
              machOFile(design.launcherCpus, SignedSlice::executableFileType, design.launcher,
                        {{CodeSignature::infoPlistSlot, infoPlist},
                         {CodeSignature::resourceDirectorySlot, readFile(seal)}}));
}

// Unlike Case it has no design step, as all nested cases start from the same default bundle and
// differ only in what happens after signing.
struct NestedCase {
    const char* name;
    std::function<void(const Bundle&)> afterSigning;
    std::vector<std::string> kinds;
    std::vector<std::string> messages; // each in some distribution finding
};

// A bundle whose seal lists a helper app, a framework and a library by their code hashes,
// changed after signing; each change beside one macOS does not mind.
void runNestedCases(const std::vector<NestedCase>& cases) {
    for (const NestedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bundle bundle;
        const Design design;
        assemble(bundle, design);
        addNestedBundles(bundle);
        // The code hashes are read from executables that are already signed, so this must follow
        // both steps above. The keys are relative to Contents; a bundle is listed by its directory
        // while the hash comes from the executable inside it, and the library is listed by its own
        // path.
        sealWithNestedCode(
            bundle, design,
            {{"Helpers/Helper.app", sealedCodeHash(helperPath(bundle) + "/Contents/MacOS/Helper")},
             {"Frameworks/Lib.framework",
              sealedCodeHash(frameworkPath(bundle) + "/Versions/A/Lib")},
             {"runtime/Contents/Home/lib/libnative.dylib", sealedCodeHash(libraryPath(bundle))}});
        c.afterSigning(bundle);
        expectFindings(bundle, c.kinds, c.messages);
    }
}

const std::string changed = "error sealed-file-changed";
const std::string invalid = "error code-signature-invalid";

TEST(CheckDistributionTest, NestedCodeIsSealedByItsCodeDirectory) {
    REQUIRE_CMS_SIGNER();
    runNestedCases({
        {"as sealed", noEdit, {launcherNote}, {}},
        {"the helper signed again",
         [](const Bundle& b) {
             // Another identifier changes the code directory and with it the hash, while the
             // signature as such is in order: both slots are filled from the helper's files on
             // disk. Only the outer seal, which lists the old hash, can notice the exchange.
             Options other = distributed("helper");
             other.identifier = "helper.changed";
             const std::string seal = helperPath(b) + "/Contents/_CodeSignature/CodeResources";
             writeFile(helperPath(b) + "/Contents/MacOS/Helper",
                       machOFile({arm64}, SignedSlice::executableFileType, other,
                                 {{CodeSignature::infoPlistSlot, infoPlistOf("Helper")},
                                  {CodeSignature::resourceDirectorySlot, readFile(seal)}}));
         },
         {launcherNote, changed},
         {"Contents/Helpers/Helper.app: its code changed after signing"}},
        {"the library replaced by a link to it",
         [](const Bundle& b) {
             // The library is moved beside the bundle and the link leads to it, so its code is
             // unchanged and still found. From lib, the six steps pass Home, Contents, runtime,
             // the outer Contents and the bundle's root, and end in the directory around it. Both
             // the change into a link and its target are reported.
             fs::rename(libraryPath(b), b.root + "/../libnative.dylib");
             fs::create_symlink("../../../../../../libnative.dylib", libraryPath(b));
         },
         {launcherNote, changed, "error link-leaves-bundle"},
         {"Contents/runtime/Contents/Home/lib/libnative.dylib: it was sealed as code but is a "
          "symbolic link now; macOS reports the app as damaged",
          "Contents/runtime/Contents/Home/lib/libnative.dylib: it is a symbolic link to "
          "\"../../../../../../libnative.dylib\", which leads out of the bundle"}},
        {"the library gone",
         [](const Bundle& b) { fs::remove(libraryPath(b)); },
         {launcherNote, changed},
         {"Contents/runtime/Contents/Home/lib/libnative.dylib: it was sealed but is missing"}},
        {"the helper's executable gone",
         [](const Bundle& b) { fs::remove(helperPath(b) + "/Contents/MacOS/Helper"); },
         {launcherNote, changed},
         {"Contents/Helpers/Helper.app: it was sealed as code but is a directory that holds no "
          "bundle or framework executable now"}},
        {"the framework's current version gone",
         [](const Bundle& b) { fs::remove(frameworkPath(b) + "/Versions/Current"); },
         {launcherNote, changed},
         {"Contents/Frameworks/Lib.framework: it was sealed as code but is a directory that "
          "holds no bundle or framework executable now"}},
        {"a file of the helper changed, which its own seal lists",
         [](const Bundle& b) {
             // The outer seal knows the helper only by its code hash, which this edit leaves
             // alone. The change is found because the check also reads the helper's own seal.
             writeFile(helperPath(b) + "/Contents/Resources/helper.txt", "changed");
         },
         {launcherNote, changed},
         {"Contents/Helpers/Helper.app/Contents/Resources/helper.txt: its content changed after "
          "signing"}},
        {"a file added to the helper",
         [](const Bundle& b) { writeFile(helperPath(b) + "/Contents/Resources/new.txt", "new"); },
         {launcherNote, "error file-not-sealed"},
         {"Contents/Helpers/Helper.app/Contents/Resources/new.txt: it is not in the seal"}},
        {"a file beside the helper's Contents",
         [](const Bundle& b) { writeFile(helperPath(b) + "/extra.txt", "new"); },
         {launcherNote, "error unsealed-root-content"},
         {"/Contents/Helpers/Helper.app/extra.txt; strict verification rejects the bundle"}},
        {"the framework's Info.plist changed, which its own seal lists",
         [](const Bundle& b) {
             // Two guards notice this edit. The hash in the framework executable's Info.plist slot
             // no longer fits, and the framework's seal lists Resources/Info.plist as a file like
             // any other.
             writeFile(frameworkPath(b) + "/Versions/A/Resources/Info.plist", "<plist/>");
         },
         {launcherNote, invalid, changed},
         {"/Lib.framework/Versions/A/Lib (arm64) has an invalid signature: it seals ",
          "/Lib.framework/Versions/A/Resources/Info.plist, which changed after signing",
          "Contents/Frameworks/Lib.framework/Versions/A/Resources/Info.plist: its content "
          "changed after signing"}},
        {"the helper's seal replaced by another, which its executable's slot binds",
         [](const Bundle& b) {
             // The new seal has the usual rules but lists no files, so the helper's resources
             // count as not sealed. The executable was signed over the old seal, which makes its
             // signature invalid as well.
             writeFile(helperPath(b) + "/Contents/_CodeSignature/CodeResources",
                       SealWriter::codeResources({}, SealWriter::defaultRules()));
         },
         {launcherNote, invalid, "error file-not-sealed"},
         {"/Helper.app/Contents/MacOS/Helper (arm64) has an invalid signature: it seals ",
          "/Helper.app/Contents/_CodeSignature/CodeResources, which changed after signing"}},
        {"a link of the framework out of it",
         [](const Bundle& b) {
             // From Versions/A/Resources six steps up lead to the root of the application, so the
             // target is outside the framework though still under the application. The link is
             // also new to the framework's seal, which gives the second error.
             fs::create_symlink("../../../../../../Helpers",
                                frameworkPath(b) + "/Versions/A/Resources/helpers");
         },
         {launcherNote, "error link-leaves-bundle", "error file-not-sealed"},
         {"Contents/Frameworks/Lib.framework/Versions/A/Resources/helpers: it is a symbolic link "
          "to \"../../../../../../Helpers\", which leads out of the bundle; signing refuses such "
          "a link and strict verification rejects the bundle"}},
    });
}

// Each edit is made twice: in a sealed bundle, where it is an error, and in one without a seal,
// where the same edit must pass unmentioned. The link draws a second error because the seal does
// not list it.
TEST(CheckDistributionTest, WhatStrictVerificationRejects) {
    REQUIRE_CMS_SIGNER();
    runCases({
        {"a link out of the bundle",
         noChange,
         [](const Bundle& b) { fs::create_symlink("/etc/hosts", b.appDir + "/hosts"); },
         {launcherNote, "error link-leaves-bundle", "error file-not-sealed"},
         {"Contents/app/hosts: it is a symbolic link to \"/etc/hosts\", which leads out of the "
          "bundle"}},
        {"control: a link out of an unsigned bundle under development",
         [](Design& d) { d.sealed = false; },
         [](const Bundle& b) { fs::create_symlink("/etc/hosts", b.appDir + "/hosts"); },
         {launcherNote},
         {}},
        {"a file in the bundle's root",
         noChange,
         [](const Bundle& b) { writeFile(b.root + "/notes.txt", "x"); },
         {launcherNote, "error unsealed-root-content"},
         {"/notes.txt; strict verification rejects the bundle: move it into Contents and sign "
          "again"}},
        {"control: a file in the root of an unsigned bundle",
         [](Design& d) { d.sealed = false; },
         [](const Bundle& b) { writeFile(b.root + "/notes.txt", "x"); },
         {launcherNote},
         {}},
    });
}

// A finding's message names ten files and counts the rest; its JSON "files" lists them all.
TEST(CheckDistributionTest, AFindingListsAllItsFiles) {
    REQUIRE_CMS_SIGNER();
    const Bundle bundle;
    Design design;
    // The loop makes twelve libraries, lib10 to lib21. With two digits throughout, their order by
    // name equals their order by number, so the list of expected files can be built by the same
    // loop.
    for (int i = 10; i < 22; ++i) {
        // Signed ad hoc, each library is named in two findings: in the error about library
        // validation and in the warning that notarization refuses such code.
        design.moreFiles["Frameworks/lib" + std::to_string(i) + ".dylib"] =
            machOFile({arm64}, SignedSlice::libraryFileType, Options());
    }
    assemble(bundle, design);
    const Found found = distributionFindings(bundle);
    // Several findings may share a kind, and the map keeps just the last of each. That will do for
    // kinds that occur once; the warning about ad hoc signatures is therefore picked out by its
    // text.
    std::map<std::string, nlohmann::json> byKind;
    nlohmann::json adhoc;
    for (const nlohmann::json& finding : found.report["warnings"]) {
        byKind[finding["kind"].get<std::string>()] = finding;
        if (finding["message"].get<std::string>().find("signed ad hoc") != std::string::npos) {
            adhoc = finding;
        }
    }
    std::vector<std::string> expected;
    for (int i = 10; i < 22; ++i) {
        expected.push_back(contentsOf(bundle) + "/Frameworks/lib" + std::to_string(i) +
                           ".dylib (arm64)");
    }
    EXPECT_EQ(adhoc["files"], nlohmann::json(expected));
    // Ten names, lib10 to lib19, are written out, and the remaining two of the twelve are counted.
    EXPECT_NE(adhoc["message"].get<std::string>().find("lib19.dylib (arm64) and 2 more"),
              std::string::npos)
        << adhoc.dump();
    EXPECT_EQ(byKind["library-validation"]["files"].size(), 12u);
    EXPECT_FALSE(byKind["launcher-signature"].contains("files"));
}

// Whether the codeSignatures entry of the file whose path ends in `name` is valid.
std::optional<bool> validOf(const Found& found, const std::string& name) {
    // The first entry with a fitting path decides, so for a universal file this is the state of
    // its first slice. Without an entry the result is empty, which equals neither true nor false,
    // so a file missing from the report fails the comparison.
    for (const nlohmann::json& entry : found.report["codeSignatures"]) {
        const std::string path = entry["path"].get<std::string>();
        // The length is compared first because the subtraction is unsigned: for a path shorter
        // than `name` it would wrap around, and compare would throw.
        if (path.size() >= name.size() &&
            path.compare(path.size() - name.size(), name.size(), name) == 0) {
            return entry["valid"].get<bool>();
        }
    }
    return std::nullopt;
}

// Flips a byte of the hash in special slot `slot` of the library's first code directory.
void changeLibrarySlot(const Bundle& bundle, unsigned slot) {
    // The slot is given as a positive number, while the messages show it as negative, so slot 5
    // appears there as -5. The library must be thin, and its first code directory must have the
    // slot.
    std::string bytes = readFile(libraryPath(bundle));
    const uint64_t directory = CodeSignatureWriter::blobOffset(bytes, 0);
    bytes[CodeSignatureWriter::slotHashOffset(bytes, directory, slot)] ^= 1;
    writeFile(libraryPath(bundle), bytes);
}

// The requirements, entitlements and DER entitlements of code other than the launcher are bound
// to its code directories, every one of them.
TEST(CheckDistributionTest, EveryFilesBlobsAreBoundToItsCodeDirectories) {
    // Gives the library a full set of blobs and then applies the case's change, which can thus
    // replace or remove any of them. `change` is captured by value: the returned function runs
    // later, in runCase, when the argument it came from no longer exists.
    const auto library = [](const std::function<void(Options&)>& change) {
        return [change](Design& d) {
            // The length is passed because the blob contains zero bytes, at which a plain C string
            // would end. The two bytes of the DER entitlements below need it for the same reason.
            d.library->requirements = std::string("\0\0\0\x01\0\0\0\x03\0\0\0\x14", 12);
            d.library->entitlementsXml = "<plist><dict/></plist>";
            d.library->derEntitlements = std::string("\x70\x00", 2);
            // The order matters: the SHA-1 directory comes first and takes slot 0, and the SHA-256
            // one becomes the alternate. changeLibrarySlot edits the first directory, and the
            // messages about the CMS signature expect this arrangement.
            d.library->hashTypes = {CodeSignature::sha1Type, CodeSignature::sha256Type};
            change(*d.library);
        };
    };
    // Within this test the name stands for the start of a message and hides the constant outside,
    // which holds a kind. The kind is called signatureInvalid here.
    const std::string invalid = "libnative.dylib (arm64) has an invalid signature: ";
    // Expected only where the library is edited after signing. A slot given the wrong content by
    // the options is already wrong when the bundle is sealed, so the seal matches the file and the
    // signature alone is at fault.
    const std::string sealedChanged = "error sealed-file-changed";
    const std::string signatureInvalid = "error code-signature-invalid";
    // Adds the validity in codeSignatures to each case, so that the finding and the entry for the
    // same file cannot contradict each other unnoticed.
    const struct {
        Case c;
        const char* file; // whose codeSignatures entry is or is not valid
        bool valid;
    } cases[] = {
        {{"a library that binds its blobs", library([](Options&) {}), noEdit, {launcherNote}, {}},
         "libnative.dylib",
         true},
        {{"the library's requirements changed",
          library([](Options& o) { o.specialSlotContents[CodeSignature::requirementsSlot] = "r"; }),
          noEdit,
          {launcherNote, signatureInvalid},
          {invalid + "its requirements do not match the hash its code directory holds (slot -2); "
                     "macOS refuses to run or load it"}},
         "libnative.dylib",
         false},
        {{"the library's entitlements changed",
          library([](Options& o) { o.specialSlotContents[CodeSignature::entitlementsSlot] = "e"; }),
          noEdit,
          {launcherNote, signatureInvalid},
          {invalid + "its entitlements do not match the hash its code directory holds (slot -5)"}},
         "libnative.dylib",
         false},
        {{"the library's DER entitlements changed",
          library(
              [](Options& o) { o.specialSlotContents[CodeSignature::derEntitlementsSlot] = "d"; }),
          noEdit,
          {launcherNote, signatureInvalid},
          {invalid + "its DER entitlements do not match the hash its code directory holds (slot "
                     "-7)"}},
         "libnative.dylib",
         false},
        {{"a requirements slot without its blob",
          library([](Options& o) {
              // The blob is taken out while its slot still gets a hash, here of the text "r". This
              // is the reverse of the next case, where the blob is there and its slot has no hash.
              o.requirements.reset();
              o.specialSlotContents[CodeSignature::requirementsSlot] = "r";
          }),
          noEdit,
          {launcherNote, signatureInvalid},
          {invalid + "its code directory holds a hash of requirements that the signature does "
                     "not carry (slot -2)"}},
         "libnative.dylib",
         false},
        {{"entitlements without their slot",
          library([](Options& o) { o.unhashedSlots = {CodeSignature::entitlementsSlot}; }),
          noEdit,
          {launcherNote, signatureInvalid},
          {invalid + "its entitlements have no hash in its code directory (slot -5)"}},
         "libnative.dylib",
         false},
        {{"the SHA-1 code directory's entitlements slot changed after signing",
          library([](Options&) {}),
          [](const Bundle& b) { changeLibrarySlot(b, CodeSignature::entitlementsSlot); },
          {launcherNote, signatureInvalid, sealedChanged},
          {invalid + "its entitlements do not match the hash the code directory holds (slot -5)"}},
         "libnative.dylib",
         false},
        // The identity's signature binds the directory in slot 0, the SHA-1 one.
        {{"the SHA-1 code directory's Info.plist slot changed after signing",
          library([](Options&) {}),
          [](const Bundle& b) { changeLibrarySlot(b, CodeSignature::infoPlistSlot); },
          {launcherNote, signatureInvalid, sealedChanged},
          {"libnative.dylib (arm64) has an invalid signature: the CMS signature's messageDigest "
           "is not the SHA-256 hash of its code directory"}},
         "libnative.dylib",
         false},
        // A Mac uses the SHA-256 directory only where the CMS signature lists it.
        {{"the library's CMS signature lists none of its code directories",
          library([](Options& o) {
              o.cmsSigner = [](const std::vector<std::string>& codeDirectories) {
                  // Both lists of code directory hashes are left out of the CMS signature. The
                  // SHA-1 directory is still bound by the message digest, but nothing vouches for
                  // the alternate SHA-256 one, and that is the one the message names.
                  CmsSigner::Listing none;
                  none.cdHashes = none.cdHashes2 = false;
                  return CmsSigner::sign(codeDirectories, CmsSigner::Identity::DEVELOPER_ID, true,
                                         none);
              };
          }),
          noEdit,
          {launcherNote, signatureInvalid},
          {invalid + "the CMS signature does not bind the alternate code directory 0x1000 "
                     "(SHA-256): it has no CDHashes or CDHashes2 signed attribute"}},
         "libnative.dylib",
         false},
        {{"the JAR's library's entitlements changed",
          [](Design& d) {
              // The slot is filled with the hash of "e" in place of the entitlements given above
              // it, so the two disagree. The case shows that blobs of code inside a JAR are
              // compared just like those of files on disk.
              d.jarEntry->entitlementsXml = "<plist><dict/></plist>";
              d.jarEntry->specialSlotContents[CodeSignature::entitlementsSlot] = "e";
          },
          noEdit,
          {launcherNote, signatureInvalid},
          {"native.jar!/darwin/libjar.dylib (arm64) has an invalid signature: its entitlements "
           "do not match the hash its code directory holds (slot -5)"}},
         "darwin/libjar.dylib",
         false},
    };
    for (const auto& each : cases) {
        const Found found = runCase(each.c);
        // The name is given again because runCase's own trace has ended by the time it returns.
        EXPECT_EQ(validOf(found, each.file), each.valid) << each.c.name;
    }
}

// A nested bundle's files in `contents` (relative to Contents: the directory of its seal): its
// Info.plist at `infoPlist` naming `name`, a seal when `sealed`, and its main executable at
// `executable`, signed with slots for both or for neither.
void addNestedBundle(Design& d, const std::string& contents, const std::string& infoPlist,
                     const std::string& name, const std::string& executable, bool sealed,
                     bool slots) {
    // The files go into Design::moreFiles, so the nested bundle exists before the outer seal is
    // made and is covered by it. The parameter `infoPlist` is a path here and hides the constant
    // of that name.
    const std::string info =
        "<plist><dict><key>CFBundleExecutable</key><string>" + name + "</string></dict></plist>";
    // This seal has neither files nor rules. That is enough to make the bundle count as sealed,
    // and the cases whose executable is bound to it expect no finding about the files around it.
    const std::string seal = "<plist><dict/></plist>";
    d.moreFiles[contents + "/" + infoPlist] = info;
    if (sealed) {
        d.moreFiles[contents + "/_CodeSignature/CodeResources"] = seal;
    }
    // Without slots the executable has a good signature of its own that says nothing about the
    // bundle. Slots are wanted only together with `sealed`, since the resources slot would
    // otherwise hold the hash of a seal that was never written.
    std::map<unsigned, std::string> hashed;
    if (slots) {
        hashed = {{CodeSignature::infoPlistSlot, info},
                  {CodeSignature::resourceDirectorySlot, seal}};
    }
    d.moreFiles[contents + "/" + executable] =
        machOFile({arm64}, SignedSlice::executableFileType, distributed(name), hashed);
}

// The launcher signed again on its own, as `slots` say, after the bundle was sealed.
std::function<void(const Bundle&)>
launcherSignedAlone(const std::map<unsigned, std::string>& slots) {
    // The slots are copied into the returned function, which runs after the caller's map is gone.
    // A fresh Design supplies the usual identity and entitlements, so the new launcher differs
    // from the old one in its slots alone, and the bundle's seal stays untouched.
    return [slots](const Bundle& b) {
        writeFile(b.executable,
                  machOFile({arm64}, SignedSlice::executableFileType, Design().launcher, slots));
    };
}

// The main executable of a sealed bundle, the launcher or a nested one, is the code that sealed
// it only when its code directory seals the Info.plist and the seal.
TEST(CheckDistributionTest, TheMainExecutableOfASealedBundleIsBoundToIt) {
    // The text that follows the file's name when both slots are missing. With Info.plist bound and
    // the seal not, the message names just the resources slot, so that case spells out its own.
    const std::string unbound = "has an invalid signature: its code directory has no Info.plist "
                                "slot (-1) and no resources slot (-3): it is not the code that "
                                "sealed its bundle; macOS refuses to run or load it";
    const std::string invalid = "error code-signature-invalid";
    runCases({
        {"the launcher replaced by an executable signed on its own",
         noChange,
         launcherSignedAlone({}),
         {launcherNote, invalid},
         {"Contents/MacOS/Demo (arm64) " + unbound}},
        {"the launcher signed over Info.plist alone",
         noChange,
         launcherSignedAlone({{CodeSignature::infoPlistSlot, infoPlist}}),
         {launcherNote, invalid},
         {"Contents/MacOS/Demo (arm64) has an invalid signature: its code directory has no "
          "resources slot (-3): it is not the code that sealed its bundle"}},
        {"the same in a bundle without a seal",
         [](Design& d) { d.sealed = false; },
         launcherSignedAlone({}),
         {launcherNote},
         {}},
        {"a sealed helper application whose executable seals nothing",
         [](Design& d) {
             addNestedBundle(d, "Helpers/Helper.app/Contents", "Info.plist", "Helper",
                             "MacOS/Helper", true, false);
             // This second program in the same directory is bound to nothing either, but
             // Info.plist names Helper, not tool. With just one error expected, the case shows
             // that the demand is made of the main executable only.
             d.moreFiles["Helpers/Helper.app/Contents/MacOS/tool"] =
                 machOFile({arm64}, SignedSlice::executableFileType, distributed("tool"));
         },
         noEdit,
         {launcherNote, invalid},
         {"Helper.app/Contents/MacOS/Helper (arm64) " + unbound}},
        {"a sealed helper application bound to its executable",
         [](Design& d) {
             // With both slots filled, the same helper passes, which shows that the error above
             // comes from the missing slots and not from the nested bundle as such.
             addNestedBundle(d, "Helpers/Helper.app/Contents", "Info.plist", "Helper",
                             "MacOS/Helper", true, true);
         },
         noEdit,
         {launcherNote},
         {}},
        {"a helper application without a seal",
         [](Design& d) {
             // Without a seal there is nothing the executable could have sealed, so its missing
             // slots are no fault.
             addNestedBundle(d, "Helpers/Helper.app/Contents", "Info.plist", "Helper",
                             "MacOS/Helper", false, false);
         },
         noEdit,
         {launcherNote},
         {}},
        {"a sealed framework whose executable seals nothing",
         [](Design& d) {
             // For a framework the seal lies in the version directory, and the main executable
             // stands beside it instead of in MacOS. The same demand must be made there.
             addNestedBundle(d, "Frameworks/Kit.framework/Versions/A", "Resources/Info.plist",
                             "Kit", "Kit", true, false);
         },
         noEdit,
         {launcherNote, invalid},
         {"Kit.framework/Versions/A/Kit (arm64) " + unbound}},
        {"a sealed framework bound to its executable",
         [](Design& d) {
             addNestedBundle(d, "Frameworks/Kit.framework/Versions/A", "Resources/Info.plist",
                             "Kit", "Kit", true, true);
         },
         noEdit,
         {launcherNote},
         {}},
    });
}

const std::string allowJit = "com.apple.security.cs.allow-jit";

TEST(CheckDistributionTest, WhatAHardenedLauncherAllows) {
    REQUIRE_CMS_SIGNER();
    runCases({
        {"no JIT entitlement",
         [](Design& d) { d.launcher.entitlementsXml.reset(); },
         noEdit,
         {launcherNote, "error hardened-runtime-without-jit"},
         {"the launcher is signed with the hardened runtime (arm64) and its entitlements hold "
          "neither com.apple.security.cs.allow-jit nor "
          "com.apple.security.cs.allow-unsigned-executable-memory: the JVM cannot start"}},
        {"allow-jit false",
         [](Design& d) {
             // A key with the value false grants nothing, so this must end in the same error as
             // having no entitlements at all.
             d.launcher.entitlementsXml =
                 "<plist><dict><key>" + allowJit + "</key><false/></dict></plist>";
         },
         noEdit,
         {launcherNote, "error hardened-runtime-without-jit"},
         {}},
        {"unsigned executable memory instead",
         [](Design& d) {
             // Either of the two entitlements lets the JVM write and run code, so this one alone
             // is enough and allow-jit is not missed.
             d.launcher.entitlementsXml = "<plist><dict><key>com.apple.security.cs.allow-"
                                          "unsigned-executable-memory</key><true/></dict></plist>";
         },
         noEdit,
         {launcherNote},
         {}},
        {"no hardened runtime needs no JIT entitlement",
         [](Design& d) {
             // Clearing the flags takes away the hardened runtime and with it the need for the
             // entitlement, so the JIT error does not appear. What remains is that notarization
             // wants the hardened runtime.
             d.launcher.flags = 0;
             d.launcher.entitlementsXml.reset();
         },
         noEdit,
         {launcherNote, "warning not-notarizable"},
         {"notarization refuses executables signed without the hardened runtime: "}},
        {"a library of another team",
         [](Design& d) { signByOtherTeam(*d.library); },
         noEdit,
         {launcherNote, "error library-validation"},
         {"the launcher is signed with the hardened runtime and without "
          "com.apple.security.cs.disable-library-validation, so the loader refuses libraries "
          "signed ad hoc or by another team: ",
          "libnative.dylib (arm64: team ZYXWV98765, the launcher's ABCDE12345)"}},
        {"a library signed ad hoc",
         [](Design& d) { d.jarEntry = Options(); },
         noEdit,
         {launcherNote, "error library-validation", "warning not-notarizable"},
         {"native.jar!/darwin/libjar.dylib (arm64: signed ad hoc)",
          "notarization refuses code signed ad hoc or by the linker, with no Developer ID: "}},
        {"library validation off",
         [](Design& d) {
             // The same library of another team as before, now allowed by the entitlement, so no
             // finding is left. The new XML replaces the default one entirely and has to repeat
             // allow-jit, or the JIT error would appear instead.
             signByOtherTeam(*d.library);
             d.launcher.entitlementsXml =
                 "<plist><dict><key>" + allowJit +
                 "</key><true/><key>com.apple.security.cs.disable-library-validation</key>"
                 "<true/></dict></plist>";
         },
         noEdit,
         {launcherNote},
         {}},
    });
}

// The severity depends on what is left to run: with no processor in common the library is useless
// to the launcher and that is an error, while a library lacking one of several fails on some Macs
// only and gives a warning.
TEST(CheckDistributionTest, ArchitecturesOfTheLauncherAndWhatItLoads) {
    REQUIRE_CMS_SIGNER();
    runCases({
        {"a runtime library without the launcher's architecture",
         [](Design& d) { d.libraryCpus = {x86_64}; },
         noEdit,
         {launcherNote, "error architecture-missing"},
         {"libnative.dylib is built for x86_64, the launcher for arm64: the JVM cannot load it"}},
        {"a runtime library without one of them",
         [](Design& d) {
             // The launcher gets both processors and so does the library in the JAR, which leaves
             // the runtime's library, still arm64 alone, as the only file that lacks one.
             d.launcherCpus = {arm64, x86_64};
             d.jarEntryCpus = {arm64, x86_64};
         },
         noEdit,
         {launcherNote, "warning architecture-missing"},
         {"/Contents/runtime/Contents/Home/lib/libnative.dylib lack x86_64, which the launcher "
          "holds: the JVM cannot load it on Intel Macs"}},
        {"the runtime's launcher library without one of them",
         [](Design& d) {
             // Everything but libjli.dylib holds both processors. The shortage is the same as in
             // the case before, but the launcher starts the JVM through this library, so the
             // message says that the app will not start at all on Intel Macs.
             d.launcherCpus = {arm64, x86_64};
             d.libraryCpus = {arm64, x86_64};
             d.jarEntryCpus = {arm64, x86_64};
             d.moreFiles["runtime/Contents/Home/lib/libjli.dylib"] =
                 machOFile({arm64}, SignedSlice::libraryFileType, distributed("libjli"));
         },
         noEdit,
         {launcherNote, "warning architecture-missing"},
         {"/Contents/runtime/Contents/Home/lib/libjli.dylib lack x86_64, which the launcher "
          "holds: the app will not start on Intel Macs"}},
        {"a JAR without a library for the launcher",
         [](Design& d) { d.jarEntryCpus = {x86_64}; },
         noEdit,
         {launcherNote, "warning architecture-missing"},
         {"native.jar holds native libraries, but none for arm64, which the launcher holds: "
          "the application fails where it loads one on Apple silicon Macs"}},
    });
}

TEST(CheckDistributionTest, WhatNotarizationRefuses) {
    REQUIRE_CMS_SIGNER();
    runCases({
        {"no timestamp",
         [](Design& d) { d.library->cmsSigner = developerId(false); },
         noEdit,
         {launcherNote, "warning not-notarizable"},
         {"notarization refuses code signed without a secure timestamp: ",
          "libnative.dylib (arm64)"}},
        {"get-task-allow",
         [](Design& d) {
             // allow-jit is kept in the new XML so that get-task-allow is the only thing to
             // report.
             d.launcher.entitlementsXml =
                 "<plist><dict><key>" + allowJit +
                 "</key><true/><key>com.apple.security.get-task-allow</key><true/>"
                 "</dict></plist>";
         },
         noEdit,
         {launcherNote, "warning get-task-allow"},
         {"notarization refuses code whose entitlements hold "
          "com.apple.security.get-task-allow; sign it with the distribution entitlements: "}},
    });
}

TEST(CheckDistributionTest, WhatTheCheckDoesNotOpenIsSaid) {
    REQUIRE_CMS_SIGNER();
    const Bundle bundle;
    assemble(bundle, Design());
    // The JAR is replaced after sealing, which explains the sealed-file-changed among the expected
    // kinds. The inner JAR is just the two letters PK: the check says that it holds JAR files
    // without opening them, so a real archive is not needed.
    writeJar(jarPath(bundle), {{"META-INF/MANIFEST.MF", manifestText("")},
                               {"lib/inner.jar", "PK"},
                               {"demo/Other.class", std::string("\xCA\xFE\xBA\xBE\0\0\0\x3d", 8)}});
    const Found found = distributionFindings(bundle);
    EXPECT_EQ(found.kinds, (std::vector<std::string>{launcherNote, "error sealed-file-changed",
                                                     "note not-looked-at"}));
    EXPECT_TRUE(anyHolds(found.messages, "not looked at: " + jarPath(bundle) +
                                             " holds JAR files, which the check does not open "
                                             "(lib/inner.jar)"));
}

// The launcher as the macOS cross build makes it, with a runtime library that the linker
// signed for both processors: it launches, and what stands between it and notarization is
// the signatures' want of an identity and of the hardened runtime.
TEST(CheckDistributionTest, TheCrossBuiltLauncherInABundleOfLinkerSignedCode) {
    if (std::string(MACOS_CROSS_DIR).empty() || std::string(MACHO_FIXTURE_DIR).empty()) {
        GTEST_SKIP() << "no macOS cross build named (KELVOR_MACOS_CROSS_DIR) or no Mach-O "
                        "fixtures (clang, ld64.lld)";
    }
    const std::string launcher = std::string(MACOS_CROSS_DIR) + "/applauncher";
    ASSERT_TRUE(fs::is_regular_file(launcher)) << "the cross build has no " << launcher;
    // This bundle is not made by assemble: it gets no seal and no signature with an identity, just
    // the signatures that the linker put into its code.
    const Bundle bundle("Demo", "", launcher);
    bundle.installRuntime(std::string(MACHO_FIXTURE_DIR) + "/signed-universal.dylib");
    writeFile(bundle.appDir + "/demo/Main.class", std::string("\xCA\xFE\xBA\xBE\0\0\0\x3d", 8));
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
    const ProcessResult r = runCheck({"--json", bundle.root});
    const nlohmann::json report = nlohmann::json::parse(r.out);
    std::vector<std::string> kinds;
    for (const nlohmann::json& finding : report["warnings"]) {
        // Here the findings are taken unfiltered, so an error of whatever kind fails the test, and
        // the list below has to include the note about the CDS archive that distributionFindings
        // would drop.
        EXPECT_NE(finding["severity"], "error") << finding.dump();
        kinds.push_back(finding["severity"].get<std::string>() + " " +
                        finding["kind"].get<std::string>());
    }
    // not-notarizable stands twice because two things are missing, the identity and the hardened
    // runtime, and each is a warning of its own.
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"note no-cds-archive", launcherNote,
                                        "warning not-notarizable", "warning not-notarizable"}));
    // The status of a report that holds warnings but no error.
    EXPECT_EQ(report["status"], 2);
    for (const nlohmann::json& slice : report["codeSignatures"]) {
        // This covers every slice of the launcher and of the universal library. A linker signature
        // has no identity behind it, yet its hashes fit the code, so each entry must also be
        // valid.
        EXPECT_EQ(slice["signature"], "linker") << slice.dump();
        EXPECT_EQ(slice["valid"], true) << slice.dump();
    }
}

} // namespace
