// The builder of class-data archives: after an application's run recorded its class list, the
// bundle's own launcher executable, started again in builder mode, builds a static archive
// from that list through the same JLI_Launch path (a runtime may have no bin/java) and
// publishes it. It runs detached and at a low priority, so that the application's exit waits
// for nothing, and holds build.lock while it works, so that starts meanwhile neither record
// nor map and two exits build once.
//
// Builder mode is entered through the environment variable KELVOR_CDS_BUILD alone, which the
// launcher sets only for the process it starts at exit, naming the class list; command-line
// arguments never enter it. Every start of the launcher removes the variable first thing, so
// neither the application's JVM nor anything it starts sees it, and enters builder mode only
// when the value names a class list in the application's own archive directory: any other
// value is set aside (traced), and the start is an ordinary start of the application.
#ifndef KELVOR_APPLAUNCHER_CDS_CLASSDATABUILDER_H
#define KELVOR_APPLAUNCHER_CDS_CLASSDATABUILDER_H

#include <memory>
#include <optional>
#include <string>

#include "applauncher/CfgFile.h"
#include "applauncher/cds/ClassDataSharing.h"
#include "common/CacheFiles.h"
#include "common/FileLock.h"

class AppLauncher;
class Jvm;

namespace ClassDataBuilder {

extern const char* const requestVariable;

// Makes the process, when it exits, start the launcher at `launcherPath` in builder mode for
// the class list `listName` of the archive directory `dir` (detached, with the environment the
// process has now). `dir` is closed now, so that the JVM finds nothing of the launcher's open,
// and opened again at exit by its path: no builder starts when the path names another
// directory then. A list that the run left empty is removed instead. Call once per process.
void startAfterExit(const std::string& launcherPath, CacheFiles::Directory dir,
                    const std::string& listName);

// Removes the builder-mode variable from the environment and returns its value, when it was
// set. Call before anything else reads the environment.
std::optional<std::string> takeRequest();

// A build that the builder-mode variable asks for: the application and the class list.
struct Request {
    CfgFile cfg;                       // the application's, expanded
    std::unique_ptr<Jvm> run;          // the application's JVM without sharing and arguments
    ClassDataSharing::Setting setting; // its directory canonical, and nobody else can change it
    std::string imageRoot;
    std::string listPath;
    // The archive directory, held since it was judged: every file of the build is named
    // relative to it. The canonical cache root, held likewise for pruning when it is trusted.
    CacheFiles::Directory dir;
    CacheFiles::Directory cacheRoot;
};

// The request in `value`, the variable's, for the application that `appLauncher` starts: one
// when the bundle has app.cds=auto, the feature is on for it, and `value` names a class list
// <name>-<fingerprint>-<pid>.classlist of the application (of whatever version) in its
// archive directory, by the canonical path of that directory. Nothing otherwise, traced: the
// caller then starts the application as without the variable. Changes nothing on disk; never
// throws for what the application's own start would report.
std::optional<Request> accept(const AppLauncher& appLauncher, const std::string& value);

// With KELVOR_DEBUG "true", sends standard error to build.log (0600, replaced) of the request's
// archive directory, the one held; else changes nothing.
void openLog(const Request& request);

// One build: the archive directory and the JVM that dumps the archive.
struct Job {
    ClassDataSharing::Setting setting;
    std::string listPath;
    std::string writtenPath;
    std::unique_ptr<FileLock> lock;
    std::unique_ptr<Jvm> dumpJvm;
    CacheFiles::Directory dir;       // the request's
    CacheFiles::Directory cacheRoot; // the request's
};

// Prepares the build that `request` (taken over) asks for, at a lower priority: checks that
// the list is a private file of the application's current fingerprint, takes the lock and
// waits for the recording process to end. Nothing, with the reason traced, when there is
// nothing to build. Throws what building the dump's JVM command line throws.
std::optional<Job> prepare(Request& request);

// Runs `dumpJvm` (the job's, kept by the caller for the rest of the process) in a child
// process, whose JAVA_TOOL_OPTIONS and _JAVA_OPTIONS hold what ClassDataOptions::valueForBuild
// keeps of them (unset when it keeps nothing; the caller's stay as they are), then publishes its
// archive and removes what no start will use again, or leaves a marker of the failure. The JVM
// opens its files by path: when the directory's path no longer names the directory held, no
// dump runs. Never throws for anything on disk.
void run(const Job& job, Jvm& dumpJvm);

} // namespace ClassDataBuilder

#endif // KELVOR_APPLAUNCHER_CDS_CLASSDATABUILDER_H
