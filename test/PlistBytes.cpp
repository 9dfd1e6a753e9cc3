#include "PlistBytes.h"

#include <cstdlib>

namespace {

// The list as the library writes it, by `write` (plist_to_bin or plist_to_xml, whose result
// type differs between library versions).
template <class Write>
std::string written(plist_t plist, Write write) {
    char* bytes = nullptr;
    uint32_t length = 0;
    write(plist, &bytes, &length);
    std::string result(bytes, length);
    std::free(bytes);
    return result;
}

} // namespace

std::string xmlOf(plist_t plist) {
    return written(plist, plist_to_xml);
}

std::string binaryOf(plist_t plist) {
    return written(plist, plist_to_bin);
}
