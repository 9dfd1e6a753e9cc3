// The Mach-O reader's first look at a file: what starts a Mach-O file, thin or universal, and
// what starts a Java class file, which the readers built on it take for no Mach-O file.
#include <gtest/gtest.h>

#include <string>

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
        {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x11", 8), false}, // 17 slices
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
    EXPECT_TRUE(SignedSlice::readFile(classFile).empty());
    EXPECT_TRUE(ExecutableArch::parse(classFile).slices.empty());
}

} // namespace
