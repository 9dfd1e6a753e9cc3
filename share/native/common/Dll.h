// Shared libraries opened at run time. A Dll owns one open handle of its library (a copy opens
// the library once more); a DllFunction holds a found symbol and keeps its own Dll open.
// Failures raise KelvorError with the dynamic loader's own text.
#ifndef KELVOR_COMMON_DLL_H
#define KELVOR_COMMON_DLL_H

#include <memory>
#include <string>

#include "common/ErrorHandling.h"
#include "common/tstrings.h"

class Dll {
public:
    // Throws KelvorError "dlopen(<path>) failed. Error: <loader text>".
    explicit Dll(const tstrings::any& libPath);
    Dll(const Dll& other);
    Dll& operator=(const Dll&) = delete;

    // The symbol's address. A missing symbol gives null, or with `throwIfNotFound` throws
    // KelvorError "dlsym(<path>, <name>) failed. Error: <loader text>".
    void* getFunction(const std::string& name, bool throwIfNotFound) const;

    // Always throws for a missing symbol.
    template <class T>
    void getFunction(const tstrings::any& name, T& address) const {
        address = reinterpret_cast<T>(getFunction(name.str(), true));
    }

    const std::string& getPath() const { return path; }

    // Closes the handle; a null handle is ignored.
    static void freeLibrary(void* handle);

private:
    struct LibraryReleaser {
        void operator()(void* h) const { freeLibrary(h); }
    };

    std::string path;
    std::unique_ptr<void, LibraryReleaser> handle;
};

template <class T>
class DllFunction {
public:
    // Opens its own copy of `library`; throws the dlsym error of Dll when the symbol is missing.
    DllFunction(const Dll& library, const tstrings::any& funcName)
        : library(library), name(funcName.str()) {
        this->library.getFunction(tstrings::any(name), address);
    }

    // Throws KelvorError "<name>() function is not available in <path>" for a null address.
    operator T() const {
        if (!address) {
            KELVOR_THROW(tstrings::any()
                         << name << "() function is not available in " << library.getPath());
        }
        return address;
    }

private:
    Dll library;
    T address = nullptr;
    std::string name;
};

#endif // KELVOR_COMMON_DLL_H
