#include "common/StandardStreams.h"

#include <cstdio>
#include <streambuf>

#include "common/NoDestructor.h"

namespace {

// Hands every byte on to a C stream at once, as a std::cout synchronised with stdio does.
class CStreamBuffer : public std::streambuf {
public:
    explicit CStreamBuffer(std::FILE* file) : file(file) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        return std::putc(c, file);
    }

    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        return static_cast<std::streamsize>(
            std::fwrite(bytes, 1, static_cast<size_t>(count), file));
    }

    int sync() override { return std::fflush(file); }

private:
    std::FILE* const file;
};

std::FILE* standardOutput() {
    return stdout;
}

std::FILE* standardError() {
    return stderr;
}

// An output stream on the C stream that `file` gives.
template <std::FILE* (*file)()>
class CStream {
public:
    CStream() : buffer(file()), stream(&buffer) {}

    std::ostream& get() { return stream; }

private:
    CStreamBuffer buffer;
    std::ostream stream;
};

// Ties `stream` to standard output, as std::cerr is tied to std::cout: what waits in stdout's
// buffer is written before an error.
std::ostream& tiedToOutput(std::ostream& stream) {
    stream.tie(&StandardStreams::output());
    return stream;
}

} // namespace

namespace StandardStreams {

std::ostream& output() {
    static NoDestructor<CStream<standardOutput>> stream;
    return stream.get().get();
}

std::ostream& error() {
    static NoDestructor<CStream<standardError>> holder;
    static std::ostream& stream = tiedToOutput(holder.get().get());
    return stream;
}

} // namespace StandardStreams
