/*
 * Makes the Java inputs that tests need: writeJar turns a map of names and contents into an
 * archive through libzip, and the other two functions return manifest text and module descriptor
 * bytes, which can serve as such contents. The helpers encode the numbers and names of the
 * descriptor. The functions share no state.
 */
#include "JavaFixtures.h"

#include <zip.h>

#include <filesystem>
#include <stdexcept>

namespace {

std::string u2(size_t value) {
    // High byte first, as class files store numbers: 55 becomes 00 37. Higher bits are dropped, so
    // values must stay below 65536.
    return std::string{static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string utf8Constant(const std::string& text) {
    return "\x01" + u2(text.size()) + text;
}

} // namespace

void writeJar(const std::string& path, const std::map<std::string, std::string>& entries,
              JarCompression compression) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) {
        throw std::runtime_error("cannot create " + path);
    }
    for (const auto& [name, content] : entries) {
        // The 0 leaves the bytes owned by `entries`. libzip reads them in zip_close, so the map
        // must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE) : -1;
        if (index < 0 || (compression == JarCompression::STORED &&
                          zip_set_file_compression(zip, index, ZIP_CM_STORE, 0) != 0)) {
            if (index < 0) {
                zip_source_free(source); // still the caller's: the archive did not take it
            }
            zip_discard(zip);
            throw std::runtime_error("cannot add " + name + " to " + path);
        }
    }
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        throw std::runtime_error("cannot write " + path);
    }
}

std::string manifestText(const std::string& mainClass) {
    return "Manifest-Version: 1.0\r\n" +
           (mainClass.empty() ? std::string() : "Main-Class: " + mainClass + "\r\n") + "\r\n";
}

// The constant pool (#6 a long, which takes two slots), the header fields, then the Module
// attribute: the module's name, flags, version and five empty tables.
std::string moduleInfoClass(const std::string& module) {
    // The count 8 is one more than the last slot used, #7, the second half of the long.
    std::string bytes = "\xCA\xFE\xBA\xBE" + u2(0) + u2(55) + u2(8);
    bytes += utf8Constant("module-info") + "\x07" + u2(1) + utf8Constant("Module") +
             utf8Constant(module) + "\x13" + u2(4) + "\x05" + std::string(8, '\0');
    bytes += u2(0x8000) + u2(2) + u2(0) + u2(0) + u2(0) + u2(0) + u2(1);
    // The length 16 covers what follows it: two bytes from u2(5) and fourteen zeros.
    bytes += u2(3) + u2(0) + u2(16) + u2(5) + std::string(14, '\0');
    return bytes;
}
