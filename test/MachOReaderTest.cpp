// The Mach-O reader's first look at a file: what starts a Mach-O file, thin or universal, and
// what starts a Java class file, which the readers built on it take for no Mach-O file.
#include <gtest/gtest.h>

#include <string>

#include "HostileBinaries.h"
#include "TestFiles.h"
#include "checker/formats/ExecutableArch.h"
#include "checker/formats/MachOReader.h"
#include "checker/signing/CodeDigest.h"
#include "checker/signing/CodeSignature.h"

namespace {

TEST(MachOReaderTest, TellsMachOFromJavaClassFiles) {
    struct Case {
        std::string bytes;
        bool macho;
    };
    const Case cases[] = {
        {std::string("\xcf\xfa\xed\xfe\x0c\x00\x00\x01", 8), true},
        {std::string("\xfe\xed\xfa\xce\x00\x00\x00\x07", 8), true},
        {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x02", 8), true},
        {std::string("\xca\xfe\xba\xbf\x00\x00\x00\x10", 8), true},
        {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x11", 8), true},  // 17 slices
        {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x2c", 8), true},  // 44 slices
        {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x2d", 8), false}, // Java 1.1's class file
        {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x3d", 8), false}, // a Java 17 class file
        {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x00", 8), false},
        {std::string("\xcf\xfa\xed\xfe", 4), false},
        {std::string("\x7f"
                     "ELF\x02\x01\x01\x00",
                     8),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CodeDigest::hex(c.bytes));
        EXPECT_EQ(MachOReader::isMachO(c.bytes), c.macho);
    }
    const std::string classFile =
        std::string("\xca\xfe\xba\xbe\x00\x00\x00\x3d", 8) + std::string(64, '\0');
    EXPECT_TRUE(SignedSlice::readFile(classFile, unlimitedBudget(), "the test's bytes").empty());
    EXPECT_TRUE(
        ExecutableArch::parse(classFile, unlimitedBudget(), "the test's bytes").slices.empty());
}

// A universal file of every count up to the class files' is read whole: 44 entries of one
// unsigned arm64 file are 44 unsigned slices, for the signature reader and ExecutableArch alike.
TEST(MachOReaderTest, EveryEntryOfAUniversalFileUpToFortyFour) {
    std::string thin("\xcf\xfa\xed\xfe\x0c\x00\x00\x01", 8); // mach_header_64, arm64
    thin += std::string("\x00\x00\x00\x00\x06\x00\x00\x00", 8) + std::string(16, '\0');
    for (const size_t entries : {size_t(17), size_t(44)}) {
        SCOPED_TRACE(entries);
        const std::string universal = universalOfOneThinFile(thin, entries);
        const std::vector<SignedSlice> slices =
            SignedSlice::readFile(universal, unlimitedBudget(), "the test's bytes");
        ASSERT_EQ(slices.size(), entries);
        for (const SignedSlice& slice : slices) {
            EXPECT_EQ(slice.architecture, "Mach-O arm64");
            EXPECT_EQ(slice.signature->signer, CodeSignature::Signer::NONE);
            EXPECT_EQ(slice.signature->problem, std::nullopt);
        }
        EXPECT_EQ(
            ExecutableArch::parse(universal, unlimitedBudget(), "the test's bytes").slices.size(),
            entries);
    }
}

} // namespace
