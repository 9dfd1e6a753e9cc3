// The launcher's JAR reading on the input as it is: the DEFLATE decoder on the bytes as a raw
// stream, JarIndex on the bytes as a JAR file, and the manifest reading on the bytes as the
// stored manifest of a small zip file. Properties: the decoder's output never exceeds its
// bound, and the bound is exact (an output of n bytes decodes with room for n, not for n - 1);
// a central directory is bytes of the file, no larger than it; every Class-Path entry is an
// absolute path (the file lies in an absolute directory), non-empty and without a NUL byte.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ZipBytes.h"
#include "applauncher/cds/JarIndex.h"
#include "common/Inflate.h"

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    FUZZ_CHECK(std::fclose(file) == 0);
}

void checkClassPath(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        FUZZ_CHECK(!path.empty() && path[0] == '/');
        FUZZ_CHECK(path.find('\0') == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silenceDefaultLogger();
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The bound is the first byte's worth of kilobytes, so that small bounds are met too.
    const size_t bound = size == 0 ? 0 : size_t(data[0]) * 1024 + 7;
    if (const std::optional<std::string> out = Inflate::inflate(bytes, bound)) {
        FUZZ_CHECK(out->size() <= bound);
        FUZZ_CHECK(Inflate::inflate(bytes, out->size()) == out);
        if (!out->empty()) {
            FUZZ_CHECK(!Inflate::inflate(bytes, out->size() - 1));
        }
    }

    const std::string jar = scratchDirectory() + "/input.jar";
    writeFile(jar, bytes);
    if (const std::optional<std::string> directory = JarIndex::centralDirectory(jar)) {
        FUZZ_CHECK(directory->size() <= size);
        FUZZ_CHECK(bytes.find(*directory) != std::string::npos);
    }
    checkClassPath(JarIndex::manifestClassPath(jar));

    writeFile(jar, makeZip({stored("META-INF/MANIFEST.MF", bytes)}).bytes);
    FUZZ_CHECK(JarIndex::centralDirectory(jar).has_value());
    checkClassPath(JarIndex::manifestClassPath(jar));
    return 0;
}
