// What the tests of the launcher data block build it from: a record of library path, arguments
// and environment pairs, exported by a real Jvm and packed through the launcher's table, and the
// checks that a block read back by the tests' own reader holds the record.
#ifndef LAUNCHERDATARECORD_H
#define LAUNCHERDATARECORD_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LauncherDataBlock.h"
#include "applauncher/JvmLauncherLib.h"

struct Record {
    std::string libPath;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// A record of three arguments and one pair, whose block takes 212 bytes.
extern const Record threeArgumentsAndAPair;

// The handle of a Jvm that held `r`; the Jvm is gone before the handle is used, so the handle
// must hold copies. The caller gives the handle up (closeHandle, or a create call).
void* exportRecord(const Record& r);

struct FreeBlock {
    void operator()(JvmlLauncherData* block) const { std::free(block); }
};
typedef std::unique_ptr<JvmlLauncherData, FreeBlock> Block;

// The block of `r` made by jvmLauncherCreateJvmlLauncherData with the exported table; its
// size in `size` where given.
Block createBlock(const Record& r, int32_t* size = nullptr);

// The block at `block` read by the tests' reader; a problem it finds fails the test.
LauncherDataBlock decode(const void* block, size_t size);

// Checks that `d` holds the texts of `r` and ends its arguments with a null entry.
void expectHolds(const LauncherDataBlock& d, const Record& r);

// Checks that every piece of `d` lies where the packed layout puts the pieces of `r`, and
// that the block ends behind the last one, `size` bytes in all.
void expectPacked(const LauncherDataBlock& d, const Record& r, size_t size);

// Bytes the heap holds right now, where the platform can tell.
std::optional<size_t> heapBytesInUse();

// `p` as the launcher's trace lines write an address.
std::string addressText(const void* p);

#endif // LAUNCHERDATARECORD_H
