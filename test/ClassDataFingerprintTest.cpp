// The fingerprint's reach: every JAR the JVM may read is taken, or the feature stays off.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ClassDataFiles.h"
#include "RecordingAppender.h"
#include "SavedEnvironment.h"
#include "TempDir.h"
#include "ZipBytes.h"
#include "applauncher/CfgFile.h"
#include "applauncher/cds/ClassDataFingerprint.h"
#include "applauncher/cds/ClassDataSharing.h"

namespace {

// app.jar in `root`, whose manifest's Class-Path names `named` JARs beside it, lib0.jar onwards,
// which it writes too (not zip files: the fingerprint takes them by stamp all the same); its
// path.
std::string writeJarNaming(const TempDir& root, size_t named) {
    std::string classPath;
    for (size_t i = 0; i < named; ++i) {
        classPath += (i == 0 ? "" : " ") + std::string("lib") + std::to_string(i) + ".jar";
        root.write("lib" + std::to_string(i) + ".jar", "no zip file");
    }
    std::string manifest = "Manifest-Version: 1.0\r\nClass-Path: ";
    for (size_t at = 0; at < classPath.size(); at += 70) {
        manifest += (at == 0 ? "" : "\r\n ") + classPath.substr(at, 70);
    }
    return root.write("app.jar",
                      makeZip({stored("META-INF/MANIFEST.MF", manifest + "\r\n\r\n")}).bytes);
}

// One JAR more than the fingerprint looks into, on the class path or the module path, and the
// fingerprint says it is not complete: a change of that JAR would go unseen.
TEST(ClassDataFingerprintTest, APathOfMoreJarsThanItTakesIsNotComplete) {
    const struct Case {
        const char* name;
        size_t named; // by the manifest of the one JAR on the path
        bool onModulePath;
        bool complete;
    } cases[] = {
        {"the class path, at the bound", ClassDataFingerprint::maxJars - 1, false, true},
        {"the class path, past the bound", ClassDataFingerprint::maxJars, false, false},
        {"the module path, past the bound", ClassDataFingerprint::maxJars, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir root;
        const std::string jar = writeJarNaming(root, c.named);
        const CfgFile cfg;
        ClassDataOptions::PathEntries paths;
        (c.onModulePath ? paths.modulePath : paths.classPath) = {jar};
        const ClassDataFingerprint::Fingerprint fingerprint =
            ClassDataFingerprint::of({jar, root.path(), "", &cfg, &paths});
        EXPECT_EQ(fingerprint.complete, c.complete);
        EXPECT_EQ(fingerprint.jars.size(), std::min(c.named + 1, ClassDataFingerprint::maxJars));
    }
}

// Such an application starts without the feature, and says why.
TEST(ClassDataFingerprintTest, AnIncompleteFingerprintKeepsTheFeatureOff) {
    const TempDir root;
    const SavedEnvironment saved{{"HOME", "XDG_CACHE_HOME"}};
    SavedEnvironment::set("HOME", root.mkdirs("home"));
    SavedEnvironment::set("XDG_CACHE_HOME", std::nullopt);
    const std::string jar = writeJarNaming(root, ClassDataFingerprint::maxJars);
    CfgFile cfg;
    const ClassDataSharing::Application app = sharingApplication(root, cfg, jar);
    const std::string reason = "the class path or the module path, with the Class-Path "
                               "attributes of its JARs, names more than 1024 JARs, more than the "
                               "launcher looks into";
    const ClassDataSharing::Plan plan = ClassDataSharing::plan(app, ClassDataSharing::Mode::LOOK);
    EXPECT_EQ(plan.decision, ClassDataSharing::Decision::NONE);
    EXPECT_TRUE(plan.noEffect);
    EXPECT_EQ(plan.reason, reason);
    EXPECT_EQ(ClassDataSharing::setting(app).offReason, reason);
}

} // namespace
