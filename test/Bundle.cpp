/*
 * Lays out a throwaway application bundle, prepares child processes that run its launcher, and
 * parses the record those runs leave into a JliRecord. Constructing a Bundle creates the
 * directories and copies the launcher; a configuration and a runtime library go in afterwards,
 * before the launcher is started. command() passes the path of the record file in the child's
 * environment, run() starts that child, and record() reads the same path back. The record is line
 * based: a key, a space and a value, which may be escaped.
 */
#include "Bundle.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Turns \x and two hex digits into one byte, so \x20 becomes a space. A sequence cut off by the
// end of the text, such as \x4, is copied as it is, but \xzz makes std::stoi throw.
std::string unescape(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            result += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            result += text[i];
        }
    }
    return result;
}

// A call line opens a new JliCall, and the argument, descriptor, environment and other lines after
// it fill that last one. Re-entry statuses belong to the record itself, so they are accepted
// before any call.
void addLine(JliRecord& record, const std::string& key, const std::string& value) {
    if (key == "call") {
        record.calls.emplace_back();
        return;
    }
    if (key == "reentry") {
        record.reentryStatuses.push_back(std::stoi(value));
        return;
    }
    if (record.calls.empty()) {
        throw std::runtime_error("record line before any call: " + key);
    }
    JliCall& call = record.calls.back();
    if (key == "arg") {
        call.args.push_back(unescape(value));
    } else if (key == "arg-offset") {
        call.argOffsets.push_back(std::stol(value));
    } else if (key == "fd") {
        const size_t space = value.find(' ');
        call.openFds[std::stoi(value.substr(0, space))] =
            space == std::string::npos ? "" : unescape(value.substr(space + 1));
    } else if (key == "env") {
        // Unescaping comes before the split at the first '=', so A=b=c is stored as A with the
        // value b=c.
        const std::string entry = unescape(value);
        const size_t eq = entry.find('=');
        call.env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    } else {
        call.fields[key] = unescape(value);
    }
}

} // namespace

std::optional<std::string> JliCall::envValue(const std::string& name) const {
    const auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::vector<int> JliCall::openFdNumbers() const {
    std::vector<int> numbers;
    for (const auto& fd : openFds) {
        numbers.push_back(fd.first);
    }
    return numbers;
}

namespace {

// Creates the bundle's directories and returns its root in the canonical form in which the
// launcher finds it, without the doubled separators that a parent ending in '/' would leave.
std::string createRoot(const TempDir& dir, const std::string& name, const std::string& parent) {
    const fs::path root = dir / (parent.empty() ? name + ".app" : parent + "/" + name + ".app");
    fs::create_directories(root / "Contents/MacOS");
    fs::create_directories(root / "Contents/app");
    return fs::canonical(root).string();
}

} // namespace

// The members are initialised in the order the class declares them, which has dir and root ready
// before the paths built from them. createRoot has also made Contents/MacOS by then, which
// copy_file needs.
Bundle::Bundle(const std::string& name, const std::string& parent, const std::string& launcher)
    : root(createRoot(dir, name, parent)), executable(root + "/Contents/MacOS/" + name),
      appDir(root + "/Contents/app"), cfgPath(appDir + "/" + name + ".cfg"),
      recordPath(dir / "jli-record.txt"), home(dir / "home") {
    fs::copy_file(launcher, executable);
}

void Bundle::writeConfig(const std::string& text) const {
    std::ofstream(cfgPath, std::ios::binary) << text;
}

std::string Bundle::installRuntime(const std::string& library, const std::string& relative) const {
    const fs::path target = root + "/Contents/runtime/" + relative;
    fs::create_directories(target.parent_path());
    // A directory given as the library yields an empty directory at the target; its contents are
    // not copied.
    if (fs::is_directory(library)) {
        fs::create_directories(target);
    } else {
        fs::copy_file(library, target, fs::copy_options::overwrite_existing);
    }
    return target.string();
}

std::string Bundle::defaultRuntimeLibrary() const {
    return root + "/Contents/runtime/Contents/Home/lib/libjli.dylib";
}

ProcessResult Bundle::run(const std::vector<std::string>& args,
                          std::map<std::string, std::optional<std::string>> env,
                          const std::string& program, const std::string& workingDir) const {
    return command(args, std::move(env), program, workingDir).run();
}

ChildProcess Bundle::command(const std::vector<std::string>& args,
                             std::map<std::string, std::optional<std::string>> env,
                             const std::string& program, const std::string& workingDir) const {
    ChildProcess child;
    child.args.push_back(program.empty() ? executable : program);
    child.args.insert(child.args.end(), args.begin(), args.end());
    child.env = {{"STAND_IN_JLI_RECORD", recordPath},
                 {"DYLD_LIBRARY_PATH", std::nullopt},
                 {"KELVOR_DEBUG", std::nullopt},
                 {"HOME", home},
                 {"XDG_CACHE_HOME", std::nullopt}};
    // Applied last, so that the caller's entries replace the defaults above.
    for (const auto& [name, value] : env) {
        child.env[name] = value;
    }
    child.workingDir = workingDir;
    child.timeout = runTimeout;
    return child;
}

std::map<std::string, std::optional<std::string>> Bundle::realJvmEnvironment() {
#ifdef KELVOR_SANITIZE
    return {{"ASAN_OPTIONS", "detect_leaks=0:handle_segv=0"}};
#else
    return {};
#endif
}

JliRecord Bundle::record() const {
    JliRecord record;
    // A file that does not exist gives no lines, so the result then holds no calls.
    std::ifstream in(recordPath, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        addLine(record, line.substr(0, space),
                space == std::string::npos ? "" : line.substr(space + 1));
    }
    return record;
}
