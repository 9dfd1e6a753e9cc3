#include <gtest/gtest.h>

#include <dlfcn.h>

#include "Dll.h"
#include "RawMessage.h"
#include "TempDir.h"

namespace {

// Whether the library is still loaded in this process, asked without loading it.
bool isLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle);
    }
    return handle != nullptr;
}

int callAnswer(const DllFunction<void*>& function) {
    void* address = function;
    return reinterpret_cast<int (*)()>(address)();
}

TEST(DllTest, EveryCopyOwnsAndClosesItsOwnHandle) {
    ASSERT_FALSE(isLoaded(DLL_TEST_LIBRARY));
    {
        auto first = std::make_unique<Dll>(tstrings::any() << DLL_TEST_LIBRARY);
        const Dll copy(*first);
        first.reset();
        ASSERT_TRUE(isLoaded(DLL_TEST_LIBRARY));
        EXPECT_EQ(reinterpret_cast<int (*)()>(copy.getFunction("dllTestAnswer", true))(), 42);
        EXPECT_EQ(copy.getPath(), DLL_TEST_LIBRARY);
    }
    EXPECT_FALSE(isLoaded(DLL_TEST_LIBRARY));
}

TEST(DllTest, FunctionKeepsItsLibraryOpen) {
    std::unique_ptr<DllFunction<void*>> function;
    {
        const Dll library(tstrings::any() << DLL_TEST_LIBRARY);
        function =
            std::make_unique<DllFunction<void*>>(library, tstrings::any() << "dllTestAnswer");
    }
    ASSERT_TRUE(isLoaded(DLL_TEST_LIBRARY));
    EXPECT_EQ(callAnswer(*function), 42);
    function.reset();
    EXPECT_FALSE(isLoaded(DLL_TEST_LIBRARY));
}

TEST(DllTest, MissingSymbolGivesNullOrTheDlsymError) {
    const Dll library(tstrings::any() << DLL_TEST_LIBRARY);
    EXPECT_EQ(library.getFunction("noSuchSymbol", false), nullptr);
    const std::string expected = std::string("dlsym(") + DLL_TEST_LIBRARY +
                                 ", noSuchSymbol) failed. Error: " + DLL_TEST_LIBRARY +
                                 ": undefined symbol: noSuchSymbol";
    EXPECT_EQ(rawMessageOf([&] { library.getFunction("noSuchSymbol", true); }), expected);
    void* address = nullptr;
    EXPECT_EQ(
        rawMessageOf([&] { library.getFunction(tstrings::any() << "noSuchSymbol", address); }),
        expected);
    EXPECT_EQ(rawMessageOf([&] { DllFunction<void*>(library, tstrings::any() << "noSuchSymbol"); }),
              expected);
}

TEST(DllTest, FailedLookupClosesTheFunctionsCopy) {
    {
        const Dll library(tstrings::any() << DLL_TEST_LIBRARY);
        EXPECT_THROW(DllFunction<void*>(library, tstrings::any() << "noSuchSymbol"),
                     std::runtime_error);
    }
    EXPECT_FALSE(isLoaded(DLL_TEST_LIBRARY));
}

TEST(DllTest, UnloadablePathsGiveTheDlopenError) {
    const TempDir dir;
    const std::string missing = dir / "no such lib.dylib";
    const std::string notALibrary = dir.write("text.dylib", std::string(200, 't'));
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {missing, "dlopen(" + missing + ") failed. Error: " + missing +
                      ": cannot open shared object file: No such file or directory"},
        {notALibrary,
         "dlopen(" + notALibrary + ") failed. Error: " + notALibrary + ": invalid ELF header"},
        {dir.path(), "dlopen(" + dir.path() + ") failed. Error: " + dir.path() +
                         ": cannot read file data: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(rawMessageOf([&] { Dll(tstrings::any() << c.path); }), c.expected);
    }
}

TEST(DllTest, FreeLibraryIgnoresNull) {
    Dll::freeLibrary(nullptr);
    void* handle = dlopen(DLL_TEST_LIBRARY, RTLD_LAZY);
    ASSERT_NE(handle, nullptr);
    Dll::freeLibrary(handle);
    EXPECT_FALSE(isLoaded(DLL_TEST_LIBRARY));
}

} // namespace
