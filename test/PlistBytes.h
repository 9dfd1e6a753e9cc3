// A property list made with the library as the library writes it, in either of its forms, for
// tests that hand such lists to the check's readers.
#ifndef PLISTBYTES_H
#define PLISTBYTES_H

#include <plist/plist.h>

#include <string>

// The bytes of `plist` as an XML and as a binary ("bplist00") list; `plist` stays the caller's.
std::string xmlOf(plist_t plist);
std::string binaryOf(plist_t plist);

#endif // PLISTBYTES_H
