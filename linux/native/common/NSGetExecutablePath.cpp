#include <mach-o/dyld.h>
#include <sys/auxv.h>

#include <cstring>

// The path the process was started with, as given to execve: like the macOS call it may be
// relative or name a symbolic link, so the caller's link and relative-path handling runs here
// as it does there.
extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
    const char* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (!path || !bufsize) {
        return 1;
    }
    const size_t needed = std::strlen(path) + 1;
    if (!buf || *bufsize < needed) {
        *bufsize = static_cast<uint32_t>(needed);
        return -1;
    }
    std::memcpy(buf, path, needed);
    return 0;
}
