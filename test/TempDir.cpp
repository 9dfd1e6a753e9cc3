/*
 * Gives a test a real directory of its own and fills it on request. The constructor has the system
 * pick an unused name and fixes `root`; the creating methods join their relative argument to it,
 * make what parents are missing and return the full path. The destructor deletes the tree.
 */
#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "launcher-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's writable buffer, and `pattern`
    // then holds the real name.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    // Canonical, as the launcher makes its own path: where the temporary directory lies behind
    // a link, paths of the tests and of the launcher agree all the same.
    root = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a failed removal there instead of throwing from a
    // destructor, which would end the program.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
    const std::string file = *this / relative;
    writeFile(file, content);
    return file;
}

std::string TempDir::mkdirs(const std::string& relative) const {
    const std::string dir = *this / relative;
    fs::create_directories(dir);
    return dir;
}

std::string TempDir::symlink(const std::string& relative, const std::string& target) const {
    const fs::path link = *this / relative;
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    return link.string();
}

std::string TempDir::fifo(const std::string& relative) const {
    const fs::path file = *this / relative;
    fs::create_directories(file.parent_path());
    if (mkfifo(file.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed for " + file.string());
    }
    return file.string();
}

void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An empty file sets failbit on `text` alone, and str() still returns "".
    text << in.rdbuf();
    return text.str();
}
