// Which launcher a target of applauncher-check names: an application bundle, the launcher
// executable itself, or the launcher's configuration file.
#ifndef KELVOR_CHECKER_BUNDLETARGET_H
#define KELVOR_CHECKER_BUNDLETARGET_H

#include <optional>
#include <string>

#include "checker/formats/BundleFiles.h"

namespace BundleTarget {

// Why `target` cannot be checked: "<target>: <the system's reason>" when it does not exist
// ("<target>: No such file or directory") or cannot be looked up; nothing when it exists.
std::optional<std::string> lookUpError(const std::string& target);

// The launcher's path, absolute and canonical as the launcher finds itself (the directory made
// canonical when the launcher does not exist). The target is made canonical first, all of it
// for a directory and its directory for anything else, so that "X.app/Contents/.." is X.app and
// a configuration linked into a bundle is taken for that bundle's. For a bundle (a directory
// "X.app", or one with a Contents directory) it is Contents/MacOS/<executable>, the one macOS would
// start: the CFBundleExecutable of Contents/Info.plist, else the bundle's own name when such a file
// exists, else the only executable file in Contents/MacOS, else the bundle's name. For a
// regular file ending in ".cfg" in <root>/Contents/app it is <root>/Contents/MacOS/<name>.
// Any other target is the launcher itself. The bundle's Info.plist and Contents/MacOS are read
// through `files` as `how` says: as the launcher sees the bundle for the target of the check,
// as signing sees it for nested code.
std::string launcherOf(const std::string& target, const BundleFiles& files,
                       BundleFiles::Resolve how);

// The bundle that `target` names, or the one that the launcher it names lies in (canonical);
// "" for none. Reads no file.
std::string bundleOf(const std::string& target);

// Whether the path names a regular file that someone may execute (any execute bit set).
bool isExecutableFile(const std::string& path);

// Why the Contents/Info.plist of the bundle that `target` names cannot be read (no regular
// file, larger than 16 MiB, unreadable, nested more than 512 levels deep, holding more than
// 100000 values, or no property list of a dictionary), as a message for the report; nothing
// when it can, or when the target is no bundle or the bundle has none. launcherOf then finds
// the executable as without it. Read through `files` as the launcher sees the bundle.
std::optional<std::string> infoPlistProblem(const std::string& target, const BundleFiles& files);

// The CFBundleExecutable string of the property list (XML or binary) in `bytes`, or nothing;
// a list nested more than 512 levels deep or of more than 100000 values is not parsed at all.
std::optional<std::string> bundleExecutable(const std::string& bytes);

} // namespace BundleTarget

#endif // KELVOR_CHECKER_BUNDLETARGET_H
