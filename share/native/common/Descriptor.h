// A file descriptor with one owner, for the POSIX implementations of the platform units (the
// child runner's pipes, private files, locks, files opened for reading) and for the readers
// that hand a descriptor on: it is closed when its owner goes, so that no path out of a
// function leaks one. UnixDescriptor implements it.
#ifndef KELVOR_COMMON_DESCRIPTOR_H
#define KELVOR_COMMON_DESCRIPTOR_H

#include <string>

class Descriptor {
public:
    Descriptor() = default;
    // Takes `fd` over; a negative one holds nothing.
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

    // Gives the descriptor up without closing it; holds nothing afterwards.
    int release();

    // Closes the descriptor, if one is held; returns false only when close failed (errno tells
    // why). Holds nothing afterwards.
    bool close();

private:
    int fd = -1;
};

// Writes all of `bytes` to `fd`, again after an interrupted or short write. Returns whether it
// could; errno tells why not.
bool writeAll(int fd, const std::string& bytes);

#endif // KELVOR_COMMON_DESCRIPTOR_H
