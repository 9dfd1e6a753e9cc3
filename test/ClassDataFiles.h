// Where the launcher keeps a bundle's class-data archives when a test runs it (HOME is the
// bundle's scratch home), and what lies there.
#ifndef CLASSDATAFILES_H
#define CLASSDATAFILES_H

#include <string>
#include <vector>

#include "Bundle.h"
#include "TempDir.h"
#include "applauncher/CfgFile.h"
#include "applauncher/cds/ClassDataSharing.h"

// <bundle's home>/.cache/<name>-<hash>: the directory of the bundle's archives.
std::string archiveDirectoryOf(const Bundle& bundle);

// The names in `dir` that end in `suffix`, sorted; none when it does not exist.
std::vector<std::string> filesEndingIn(const std::string& dir, const std::string& suffix);

// Writes `content` to `dir`/<prefix><checksum of the content>.jsa, the name of a published
// archive; returns its path.
std::string writeArchive(const std::string& dir, const std::string& prefix,
                         const std::string& content);

// Waits (at most a minute) until no process runs `program`, a bundle's launcher: once the
// application has ended, that is until every builder it started has. Returns whether that came.
bool waitForBuilder(const std::string& program);

// Whether a process runs the executable `program`.
bool isRunning(const std::string& program);

// Kills every process that runs the executable `program` (a builder the test left).
void killProcessesOf(const std::string& program);

// An application that asks for class-data sharing, in `root`: its launcher at
// Demo.app/Contents/MacOS/Demo, a runtime of version 17 at runtime/ and `cfg` (which it fills)
// with `classPath` and the main class Main. The plan looks for its cache under HOME.
ClassDataSharing::Application sharingApplication(const TempDir& root, CfgFile& cfg,
                                                 const std::string& classPath);

#endif // CLASSDATAFILES_H
