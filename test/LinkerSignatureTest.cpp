// The signature reader on signatures that two signers other than the check's code write: LLVM's
// ld64.lld and Zig's own Mach-O linker each sign the arm64 code they link ad hoc, Zig binding
// entitlements in a special slot when it is given them. Linked here from a tiny C file, each is
// read as valid as it comes from its linker and as invalid once a page, a page's hash or a
// special slot is changed. They write no CMS signature: these test pages and slots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <stdexcept>

#include "ChildProcess.h"
#include "CodeSignatureWriter.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "checker/formats/BinaryBytes.h"
#include "checker/signing/CodeSignature.h"

namespace {

const char* const tinySource = "int answer(void) { return 42; }\n"
                               "int main(void) { return answer() - 42; }\n";
const char* const entitlements = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>com.apple.security.cs.allow-jit</key><true/></dict></plist>
)";

enum class Linker { LLD, ZIG };

struct Linked {
    const char* name; // of the case and of the file the linker writes, which it names the code
    Linker linker;
    bool library;
    bool entitled; // linked with entitlements, which only Zig's linker takes
};

// How a case is shown in the test's name and its report: GoogleTest calls it by this name.
void PrintTo(const Linked& linked, std::ostream* out) { // NOLINT(readability-identifier-naming)
    *out << linked.name;
}

const Linked linkedFiles[] = {
    {"lld_executable", Linker::LLD, false, false},
    {"lld_library", Linker::LLD, true, false},
    {"zig_executable", Linker::ZIG, false, false},
    {"zig_library", Linker::ZIG, true, false},
    {"zig_entitled_executable", Linker::ZIG, false, true},
};

// Why the linker cannot be run here; empty when it can.
std::string unavailable(Linker linker) {
    const auto missing = [](const char* program) {
        return std::string(program).empty() || access(program, X_OK) != 0;
    };
    if (linker == Linker::LLD && (missing(LD64_LLD) || missing(CLANG_PROGRAM))) {
        return "clang and ld64.lld (Debian's clang-14 and lld-14) link the arm64 code";
    }
    if (linker == Linker::ZIG && missing(ZIG_PROGRAM)) {
        return "the pinned Zig (scripts/setup.sh's install_zig, KELVOR_ZIG) links the arm64 code";
    }
    return "";
}

// Runs `args` in `dir`; throws std::runtime_error when the program fails.
void run(const TempDir& dir, const std::vector<std::string>& args) {
    ChildProcess child;
    child.args = args;
    child.workingDir = dir.path();
    // Zig keeps its caches in the test's directory, never in the user's home.
    child.env = {{"ZIG_GLOBAL_CACHE_DIR", dir / "zig-cache"},
                 {"ZIG_LOCAL_CACHE_DIR", dir / "zig-cache"}};
    const ProcessResult r = child.run();
    if (r.exitStatus != 0) {
        throw std::runtime_error(args[0] + " failed: " + r.err);
    }
}

std::vector<std::string> lldCommand(const Linked& c) {
    std::vector<std::string> args = {LD64_LLD, "-arch", "arm64", "-platform_version",
                                     "macos",  "11.0",  "11.0"};
    if (c.library) {
        args.push_back("-dylib");
    }
    args.insert(args.end(), {"-o", c.name, "tiny.o"});
    return args;
}

std::vector<std::string> zigCommand(const Linked& c) {
    std::vector<std::string> args = {ZIG_PROGRAM, c.library ? "build-lib" : "build-exe"};
    if (c.library) {
        args.push_back("-dynamic");
    }
    if (c.entitled) {
        args.insert(args.end(), {"--entitlements", "entitlements.plist"});
    }
    args.insert(args.end(),
                {"-target", "aarch64-macos", "tiny.c", "-lc", std::string("-femit-bin=") + c.name});
    return args;
}

// The file that the case's linker writes, linked in `dir`.
std::string linkedBytes(const TempDir& dir, const Linked& c) {
    dir.write("tiny.c", tinySource);
    dir.write("entitlements.plist", entitlements);
    if (c.linker == Linker::LLD) {
        run(dir, {CLANG_PROGRAM, "-target", "arm64-apple-macos11", "-c", "tiny.c", "-o", "tiny.o"});
        run(dir, lldCommand(c));
    } else {
        run(dir, zigCommand(c));
    }
    return readFile(dir / c.name);
}

CodeSignature read(const std::string& bytes) {
    return CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes");
}

class LinkerSignatureTest : public ::testing::TestWithParam<Linked> {
protected:
    void SetUp() override {
        const std::string why = unavailable(GetParam().linker);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        bytes = linkedBytes(dir, GetParam());
    }

    TempDir dir;
    std::string bytes;
};

TEST_P(LinkerSignatureTest, TheLinkersSignatureIsValidAsLinked) {
    const CodeSignature signature = read(bytes);
    EXPECT_EQ(signature.problem, std::nullopt);
    EXPECT_EQ(signature.signer, CodeSignature::Signer::LINKER);
    EXPECT_EQ(signature.flags, CodeSignature::adhocFlag | CodeSignature::linkerSignedFlag);
    EXPECT_EQ(signature.hashType, CodeSignature::sha256Type);
    EXPECT_EQ(signature.identifier, GetParam().name);
    EXPECT_EQ(signature.codeLimit, CodeSignatureWriter::signatureOffset(bytes));
    EXPECT_EQ(signature.pageCount,
              (signature.codeLimit + signature.pageSize - 1) / signature.pageSize);
    EXPECT_EQ(signature.cms, CodeSignature::Cms::NONE);
    EXPECT_EQ(signature.specialSlots.count(CodeSignature::entitlementsSlot),
              GetParam().entitled ? 1u : 0u);
    EXPECT_EQ(signature.entitlements,
              GetParam().entitled ? std::vector<std::string>{"com.apple.security.cs.allow-jit"}
                                  : std::vector<std::string>{});
}

// Where a change lands, and what the reader must say of it.
struct Tamper {
    const char* name;
    bool entitledOnly; // a special slot, which only the entitled file has
    std::function<uint64_t(const std::string& bytes, uint64_t directory)> at;
    std::function<std::string(const CodeSignature& intact)> problem;
};

std::string firstPageProblem(const CodeSignature& intact) {
    return "page 1 of " + std::to_string(intact.pageCount) + " (bytes 0-" +
           std::to_string(intact.pageSize - 1) + ") does not match its hash";
}

TEST_P(LinkerSignatureTest, AChangedPageOrSlotMakesItInvalid) {
    const Tamper tampers[] = {
        {"a byte of the first page", false, [](const std::string&, uint64_t) { return 100; },
         firstPageProblem},
        {"a byte of the first page's hash", false,
         [](const std::string& b, uint64_t directory) {
             return directory + BinaryBytes(b, true).uint(directory + 16, 4);
         },
         firstPageProblem},
        {"a byte of the entitlements slot's hash", true,
         [](const std::string& b, uint64_t directory) {
             return CodeSignatureWriter::slotHashOffset(b, directory,
                                                        CodeSignature::entitlementsSlot);
         },
         [](const CodeSignature&) {
             return std::string("its entitlements do not match the hash its code directory "
                                "holds (slot -5)");
         }},
    };
    const CodeSignature intact = read(bytes);
    for (const Tamper& t : tampers) {
        if (t.entitledOnly && !GetParam().entitled) {
            continue;
        }
        SCOPED_TRACE(t.name);
        std::string changed = bytes;
        changed[t.at(bytes, CodeSignatureWriter::blobOffset(bytes, 0))] ^= 0x01;
        const CodeSignature signature = read(changed);
        EXPECT_EQ(signature.signer, CodeSignature::Signer::LINKER);
        EXPECT_EQ(signature.problem, t.problem(intact));
    }
}

INSTANTIATE_TEST_SUITE_P(Linkers, LinkerSignatureTest, ::testing::ValuesIn(linkedFiles),
                         [](const ::testing::TestParamInfo<Linked>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
