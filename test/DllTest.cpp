/*
 * Loads a small real library through Dll and DllFunction and checks how long it stays in the
 * process and what text a failed load or lookup gives. The lifetime tests ask the dynamic loader
 * through isLoaded, which sees the whole process, so a handle left open by one test would spoil
 * the checks of the next.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "Patterns.h"
#include "RawMessage.h"
#include "TempDir.h"
#include "common/Dll.h"

namespace {

// Whether the library is still loaded in this process, asked without loading it.
bool isLoaded(const char* path) {
    // RTLD_NOLOAD gives a handle only when the library is already loaded, but that handle counts
    // as one more reference. Without the dlclose below, the question itself would keep the library
    // open.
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
        // The original goes first: had the copy merely shared its handle, the library would be
        // gone now and the next check would stop the test before the call.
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
    // The Dll ended with the block above, so the reference held by the DllFunction is what keeps
    // the code mapped for the call.
    ASSERT_TRUE(isLoaded(DLL_TEST_LIBRARY));
    EXPECT_EQ(callAnswer(*function), 42);
    function.reset();
    EXPECT_FALSE(isLoaded(DLL_TEST_LIBRARY));
}

TEST(DllTest, MissingSymbolGivesNullOrTheDlsymError) {
    const Dll library(tstrings::any() << DLL_TEST_LIBRARY);
    EXPECT_EQ(library.getFunction("noSuchSymbol", false), nullptr);
    const std::string prefix =
        std::string("dlsym(") + DLL_TEST_LIBRARY + ", noSuchSymbol) failed. Error: ";
    void* address = nullptr;
    const std::string messages[] = {
        rawMessageOf([&] { library.getFunction("noSuchSymbol", true); }),
        rawMessageOf([&] { library.getFunction(tstrings::any() << "noSuchSymbol", address); }),
        rawMessageOf([&] { DllFunction<void*>(library, tstrings::any() << "noSuchSymbol"); }),
    };
    for (const std::string& message : messages) {
        EXPECT_TRUE(isLoaderError(message, prefix, LoaderFailure::MISSING_SYMBOL, DLL_TEST_LIBRARY,
                                  "noSuchSymbol"))
            << message;
    }
}

TEST(DllTest, FailedLookupClosesTheFunctionsCopy) {
    {
        const Dll library(tstrings::any() << DLL_TEST_LIBRARY);
        // The constructor throws, so the destructor of DllFunction does not run; its copy of the
        // Dll must be released by the unwinding, or the library would outlive the block.
        EXPECT_THROW(DllFunction<void*>(library, tstrings::any() << "noSuchSymbol"),
                     std::runtime_error);
    }
    EXPECT_FALSE(isLoaded(DLL_TEST_LIBRARY));
}

TEST(DllTest, UnloadablePathsGiveTheDlopenError) {
    const TempDir dir;
    const std::string missing = dir / "no such lib.dylib";
    // This file exists and can be read, but 200 letters are no library, which gives another loader
    // error than a missing path.
    const std::string notALibrary = dir.write("text.dylib", std::string(200, 't'));
    struct Case {
        std::string path;
        LoaderFailure failure;
    } cases[] = {
        {missing, LoaderFailure::MISSING_FILE},
        {notALibrary, LoaderFailure::NOT_A_LIBRARY},
        {dir.path(), LoaderFailure::DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string message = rawMessageOf([&] { Dll(tstrings::any() << c.path); });
        EXPECT_TRUE(
            isLoaderError(message, "dlopen(" + c.path + ") failed. Error: ", c.failure, c.path))
            << message;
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
