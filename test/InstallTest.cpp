// What `cmake --install --strip` makes of this very build, as a packager installs it: exactly
// the launcher, the check tool and the C header, both programs without the symbols that
// stripping removes, and a stripped launcher that still starts every launch scenario and still
// tells its version.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>

#include "CheckTool.h"
#include "ChildProcess.h"
#include "LaunchScenarios.h"
#include "TempDir.h"
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

std::set<std::string> nmLines(const std::string& option, const std::string& file) {
    ChildProcess nm;
    nm.args = {NM_PROGRAM, option, file};
    const ProcessResult r = nm.run();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::set<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

// The symbols that stripping removes: every symbol that is not external (local ones, and those
// for debuggers). A stripped ELF file has no symbol table left; a stripped Mach-O file keeps
// only its exported and undefined names.
std::vector<std::string> strippableSymbols(const std::string& file) {
    const std::set<std::string> all = nmLines("-a", file);
    const std::set<std::string> external = nmLines("-g", file);
    std::vector<std::string> rest;
    std::set_difference(all.begin(), all.end(), external.begin(), external.end(),
                        std::back_inserter(rest));
    return rest;
}

// The regular files under `dir`, relative to it.
std::set<std::string> filesUnder(const std::string& dir) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), dir).string());
        }
    }
    return files;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ChildProcess install;
        install.args = {CMAKE_PROGRAM, "--install",   BUILD_DIR,
                        "--prefix",    prefix.path(), "--strip"};
        const ProcessResult r = install.run();
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    }

    const TempDir prefix;
    const std::string launcher = prefix / "bin/applauncher";
    const std::string checkTool = prefix / "bin/applauncher-check";
};

TEST_F(InstallTest, StripInstallsBothProgramsStrippedAndTheHeader) {
    EXPECT_EQ(filesUnder(prefix.path()),
              (std::set<std::string>{"bin/applauncher", "bin/applauncher-check",
                                     "include/applauncher/JvmLauncherLib.h"}));
    // The build's own files hold what stripping removes, so the check below can tell.
    EXPECT_FALSE(strippableSymbols(APPLAUNCHER).empty());
    for (const std::string& program : {launcher, checkTool}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(strippableSymbols(program), std::vector<std::string>{});
        EXPECT_LT(fs::file_size(program),
                  fs::file_size(program == launcher ? APPLAUNCHER : APPLAUNCHER_CHECK));
    }
}

TEST_F(InstallTest, StrippedLauncherStartsEveryScenario) {
    for (const LaunchScenario& scenario : launchScenarios()) {
        SCOPED_TRACE(scenario.name);
        expectScenario(scenario, launcher);
    }
}

TEST_F(InstallTest, StrippedLauncherTellsItsVersionToTheInstalledCheckTool) {
    const Bundle bundle("Demo", "", launcher);
    prepareStartingBundle(bundle);
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
    ChildProcess check;
    check.args = {checkTool, "--json", bundle.root};
    const ProcessResult r = check.run();
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["launcherVersion"].get<std::string>(),
              APPLAUNCHER_VERSION);
}

// The preset named `name` in the presets file's list `kind` ("configurePresets", ...).
nlohmann::json preset(const std::string& kind, const std::string& name) {
    const nlohmann::json presets = nlohmann::json::parse(readFile(SOURCE_DIR "/CMakePresets.json"));
    for (const nlohmann::json& item : presets[kind]) {
        if (item["name"].get<std::string>() == name) {
            return item;
        }
    }
    ADD_FAILURE() << "no " << kind << " entry " << name;
    return nlohmann::json();
}

// What a build preset leaves in its directory is what its install copies: each build whose
// install is named builds everything, not only the targets it runs.
TEST(InstallPresetsTest, InstalledBuildsBuildEverything) {
    for (const char* name : {"test", "asan", "demo", "release"}) {
        SCOPED_TRACE(name);
        const nlohmann::json build = preset("buildPresets", name);
        const std::vector<std::string> targets =
            build.contains("targets") ? build["targets"].get<std::vector<std::string>>()
                                      : std::vector<std::string>();
        EXPECT_TRUE(targets.empty() ||
                    std::find(targets.begin(), targets.end(), "all") != targets.end())
            << ::testing::PrintToString(targets);
    }
}

// The packager's build: optimised, without tests, stripped by a plain `cmake --install`.
TEST(InstallPresetsTest, ReleaseBuildInstallsStripped) {
    const nlohmann::json release = preset("configurePresets", "release");
    EXPECT_EQ(release["binaryDir"].get<std::string>(), "${sourceDir}/build/release");
    const nlohmann::json& cache = release["cacheVariables"];
    EXPECT_EQ(cache["CMAKE_BUILD_TYPE"].get<std::string>(), "Release");
    EXPECT_EQ(cache["KELVOR_BUILD_TESTS"].get<std::string>(), "OFF");
    EXPECT_EQ(cache["KELVOR_INSTALL_STRIP"].get<std::string>(), "ON");
}

} // namespace
