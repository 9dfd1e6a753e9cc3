// A fresh directory under the system's temporary directory, removed with all it holds when the
// object goes. For tests that need real files, directories and symbolic links.
#ifndef TEMPDIR_H
#define TEMPDIR_H

#include <string>

class TempDir {
public:
    // Not copyable: a copy would remove the directory a second time.
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& path() const { return root; }

    // The absolute path of `relative` inside the directory.
    std::string operator/(const std::string& relative) const { return root + "/" + relative; }

    // Creates the file (and its missing parent directories) holding `content`; returns its path.
    std::string write(const std::string& relative, const std::string& content) const;
    std::string mkdirs(const std::string& relative) const;
    std::string symlink(const std::string& relative, const std::string& target) const;
    // A named pipe, which blocks whoever opens it for reading until a writer comes.
    std::string fifo(const std::string& relative) const;

private:
    std::string root;
};

// The whole content of the file at `path`; "" when it cannot be read.
std::string readFile(const std::string& path);
// Creates the file at `path` (and its missing parent directories) holding `content`.
void writeFile(const std::string& path, const std::string& content);

#endif // TEMPDIR_H
