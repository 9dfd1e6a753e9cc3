// Dll over the POSIX dynamic loader.
#include <dlfcn.h>

#include "common/Dll.h"

namespace {

// dlerror() gives the error text once and then clears it, so it is read right after the failed
// call; null, meaning no error on record, becomes an empty text.
std::string loaderError() {
    const char* text = dlerror();
    return text ? text : "";
}

void* loadLibrary(const std::string& path) {
    // Lazy binding alone: the runtime library decides its own symbol scope.
    void* handle = dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) {
        const std::string error = loaderError();
        KELVOR_THROW(tstrings::any() << "dlopen(" << path << ") failed. Error: " << error);
    }
    return handle;
}

} // namespace

// loadLibrary reads the member path, so path must be declared before handle in the class.
Dll::Dll(const tstrings::any& libPath) : path(libPath.str()), handle(loadLibrary(path)) {}

// dlopen counts how often a library is opened, so the copy holds a reference of its own and does
// not depend on the other object's.
Dll::Dll(const Dll& other) : path(other.path), handle(loadLibrary(path)) {}

// A null address counts as not found: it throws, or goes back to a caller that passed false and
// must check it.
void* Dll::getFunction(const std::string& name, bool throwIfNotFound) const {
    void* address = dlsym(handle.get(), name.c_str());
    if (!address && throwIfNotFound) {
        const std::string error = loaderError();
        KELVOR_THROW(tstrings::any()
                     << "dlsym(" << path << ", " << name << ") failed. Error: " << error);
    }
    return address;
}

void Dll::freeLibrary(void* handle) {
    if (handle) {
        dlclose(handle);
    }
}
