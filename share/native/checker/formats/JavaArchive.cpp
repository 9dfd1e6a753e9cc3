#include "checker/formats/JavaArchive.h"

#include <zip.h>

#include <algorithm>
#include <cctype>

#include "checker/formats/BinaryBytes.h"
#include "common/tstrings.h"

namespace {

zip_t* handle(void* archive) {
    return static_cast<zip_t*>(archive);
}

// The manifest's lines with their continuations joined: a line that starts with a space goes
// on the one before it. A line ends with a line feed, a carriage return and a line feed, or a
// carriage return alone, as the JVM reads it.
std::vector<std::string> logicalLines(const std::string& manifest) {
    std::vector<std::string> lines;
    std::string text = tstrings::replace(manifest, "\r\n", "\n");
    std::replace(text.begin(), text.end(), '\r', '\n');
    tstring_array physical;
    tstrings::split(physical, text, "\n", tstrings::KEEP_EMPTY_PIECES);
    for (const std::string& line : physical) {
        if (!line.empty() && line[0] == ' ' && !lines.empty()) {
            lines.back() += line.substr(1);
        } else {
            lines.push_back(line);
        }
    }
    return lines;
}

// Skips one constant pool entry at `at`; the slots it takes (two for long and double).
unsigned skipConstant(const BinaryBytes& file, uint64_t& at) {
    const uint64_t tag = file.uint(at, 1);
    static const int sizes[] = {-1, -1, -1, 4, 4, 8, 8, 2, 2, 4, 4, 4, 4, -1, -1, 3, 2, 4, 4, 2, 2};
    if (tag == 1) {
        at += 3 + file.uint(at + 1, 2);
        return 1;
    }
    if (tag >= sizeof(sizes) / sizeof(sizes[0]) || sizes[tag] < 0) {
        throw BinaryBytes::OutOfBounds();
    }
    at += 1 + static_cast<uint64_t>(sizes[tag]);
    return tag == 5 || tag == 6 ? 2 : 1;
}

// The offset of constant `index`, which must hold `tag`.
uint64_t constantAt(const BinaryBytes& file, const std::vector<uint64_t>& offsets, uint64_t index,
                    uint64_t tag) {
    if (index == 0 || index >= offsets.size() || offsets[index] == 0 ||
        file.uint(offsets[index], 1) != tag) {
        throw BinaryBytes::OutOfBounds();
    }
    return offsets[index];
}

// The UTF-8 text of constant `index`, through one CONSTANT_Module (tag 19) when it is one. A
// module constant names a UTF-8 constant, never another module constant: a file whose module
// constant names itself must not be followed round for ever.
std::string constantText(const BinaryBytes& file, const std::vector<uint64_t>& offsets,
                         uint64_t index) {
    if (index != 0 && index < offsets.size() && offsets[index] != 0 &&
        file.uint(offsets[index], 1) == 19) {
        index = file.uint(offsets[index] + 1, 2);
    }
    const uint64_t at = constantAt(file, offsets, index, 1);
    return std::string(file.sub(at + 3, file.uint(at + 1, 2)).bytes());
}

// Skips a field or method table at `at` (none are expected in module-info, but allowed).
void skipMembers(const BinaryBytes& file, uint64_t& at) {
    const uint64_t count = file.uint(at, 2);
    at += 2;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t attributes = file.uint(at + 6, 2);
        at += 8;
        for (uint64_t j = 0; j < attributes; ++j) {
            at += 6 + file.uint(at + 2, 4);
        }
    }
}

} // namespace

// The file is opened once, as a regular file, and libzip reads that descriptor: the path is
// never looked up again, so what was judged is what is read.
std::unique_ptr<JavaArchive> JavaArchive::open(const BundleFiles& files, const std::string& path,
                                               BundleFiles::Resolve how) {
    std::optional<BundleFiles::Failure> failure;
    std::optional<BundleFiles::OpenFile> file = files.open(path, how, "the JAR reader", failure);
    if (!file) {
        return nullptr;
    }
    int error = 0;
    zip_t* archive = zip_fdopen(file->descriptor.get(), ZIP_RDONLY, &error);
    if (!archive) {
        return nullptr; // the descriptor is still ours, and closed with `file`
    }
    file->descriptor.release(); // the archive owns it now and closes it
    return std::unique_ptr<JavaArchive>(new JavaArchive(archive, files.budget(), path));
}

JavaArchive::~JavaArchive() {
    zip_discard(handle(archive));
}

bool JavaArchive::hasEntry(const std::string& name) const {
    return zip_name_locate(handle(archive), name.c_str(), 0) >= 0;
}

std::vector<std::string> JavaArchive::entryNames() const {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(handle(archive), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = zip_get_name(handle(archive), static_cast<zip_uint64_t>(i), 0)) {
            names.push_back(name);
        }
    }
    return names;
}

std::optional<std::string> JavaArchive::readEntry(const std::string& name, size_t maxSize) const {
    zip_stat_t stat;
    if (zip_stat(handle(archive), name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        stat.size > maxSize) {
        return std::nullopt;
    }
    return readStart(name, static_cast<size_t>(stat.size), true);
}

std::optional<std::string> JavaArchive::readEntryStart(const std::string& name,
                                                       size_t length) const {
    return readStart(name, length, false);
}

// The first `length` bytes of the entry; with `whole`, nothing unless it holds exactly as many.
std::optional<std::string> JavaArchive::readStart(const std::string& name, size_t length,
                                                  bool whole) const {
    // What is inflated counts as read.
    if (!budget.spendBytes(length, "the JAR reader", path + "!/" + name)) {
        return std::nullopt;
    }
    zip_file_t* file = zip_fopen(handle(archive), name.c_str(), 0);
    if (!file) {
        return std::nullopt;
    }
    std::string content(length, '\0');
    const zip_int64_t read = zip_fread(file, &content[0], length);
    zip_fclose(file);
    if (read < 0 || (whole && static_cast<zip_uint64_t>(read) != length)) {
        return std::nullopt;
    }
    content.resize(static_cast<size_t>(read));
    return content;
}

std::optional<std::string> JavaArchive::manifestAttribute(const std::string& name) const {
    const std::optional<std::string> manifest = readEntry("META-INF/MANIFEST.MF");
    return manifest ? JavaFiles::manifestAttribute(*manifest, name) : std::nullopt;
}

namespace JavaFiles {

std::optional<std::string> manifestAttribute(const std::string& manifest, const std::string& name) {
    for (const std::string& line : logicalLines(manifest)) {
        if (line.empty()) {
            break; // the main section ends here
        }
        const size_t colon = line.find(':');
        if (colon != std::string::npos &&
            tstrings::equals(line.substr(0, colon), name, tstrings::ANY_CASE)) {
            return tstrings::trim(line.substr(colon + 1), " ");
        }
    }
    return std::nullopt;
}

// magic, versions, the constant pool, access flags, this and super class, interfaces, fields,
// methods, then the attributes, of which "Module" begins with the module's name.
std::optional<std::string> moduleName(const std::string& classFile) {
    try {
        const BinaryBytes file(classFile, true);
        if (file.uint(0, 4) != 0xcafebabe) {
            return std::nullopt;
        }
        const uint64_t count = file.uint(8, 2);
        std::vector<uint64_t> offsets(count, 0);
        uint64_t at = 10;
        for (uint64_t i = 1; i < count;) {
            offsets[i] = at;
            i += skipConstant(file, at);
        }
        at += 6;
        at += 2 + 2 * file.uint(at, 2);
        skipMembers(file, at);
        skipMembers(file, at);
        const uint64_t attributes = file.uint(at, 2);
        at += 2;
        for (uint64_t i = 0; i < attributes; ++i) {
            const BinaryBytes body = file.sub(at + 6, file.uint(at + 2, 4));
            if (constantText(file, offsets, file.uint(at, 2)) == "Module") {
                return constantText(file, offsets, body.uint(0, 2));
            }
            at += 6 + body.size();
        }
    } catch (const BinaryBytes::OutOfBounds&) {
    }
    return std::nullopt;
}

std::optional<std::string> releaseModules(const std::string& releaseFile) {
    tstring_array lines;
    tstrings::split(lines, releaseFile, "\n", tstrings::DROP_EMPTY_PIECES);
    for (const std::string& line : lines) {
        if (line.rfind("MODULES=", 0) == 0) {
            return " " + tstrings::trim(line.substr(8), "\"\r") + " ";
        }
    }
    return std::nullopt;
}

std::string classEntryName(const std::string& className) {
    std::string entry = className;
    std::replace(entry.begin(), entry.end(), '.', '/');
    return entry + ".class";
}

} // namespace JavaFiles
