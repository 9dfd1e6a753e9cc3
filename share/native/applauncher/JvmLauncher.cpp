#include "applauncher/JvmLauncher.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "applauncher/CfgFile.h"
#include "applauncher/JvmLauncherLib.h"
#include "common/Dll.h"
#include "common/ErrorHandling.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "common/SysInfo.h"

namespace {

// The block's pieces are packed without alignment, so every pointer and count goes in with
// memcpy, and comes out with jvmLauncherLoadPointer; `base` is the block or one of its pointer
// arrays.
void storePointer(char* base, size_t offset, char* pointer) {
    std::memcpy(base + offset, &pointer, sizeof(pointer));
}

// The position has already refused any count that does not fit 32 bits.
void storeCount(char* block, size_t offset, size_t count) {
    const int32_t value = static_cast<int32_t>(count);
    std::memcpy(block + offset, &value, sizeof(value));
}

void copyText(char* block, size_t offset, const std::string& text) {
    std::memcpy(block + offset, text.c_str(), text.size() + 1);
}

// What a launcher handle stands for: copies of a Jvm's fields, packed on demand into a block.
struct JliLaunchData {
    std::string libPath;
    tstring_array args;
    tstring_array envNames;
    tstring_array envValues;

    // With a null `ptr` computes the size of the block; otherwise writes the whole block there
    // (the caller guarantees the space). Both modes walk the same steps and return the size.
    // Throws KelvorError when the block would be 2^31 bytes or more.
    int initJvmlLauncherData(JvmlLauncherData* ptr) const;

    // Takes length + 1 bytes per string at `pos`; with a block, copies each text there and
    // stores its address into the pointer array that the header field at `arrayField` names.
    // Returns the position behind the last text.
    static JvmlLauncherDataPosition copyStrings(const tstring_array& strings, char* block,
                                                size_t arrayField, JvmlLauncherDataPosition pos);
};

int JliLaunchData::initJvmlLauncherData(JvmlLauncherData* ptr) const {
    char* const block = reinterpret_cast<char*>(ptr);
    JvmlLauncherDataPosition pos;

    const size_t libPathAt = pos.take(libPath.size() + 1);
    const size_t argsAt = pos.takePointers(args.size() + 1);
    if (block) {
        copyText(block, libPathAt, libPath);
        storePointer(block, offsetof(JvmlLauncherData, libPath), block + libPathAt);
        storeCount(block, offsetof(JvmlLauncherData, argCount), args.size());
        storePointer(block, offsetof(JvmlLauncherData, args), block + argsAt);
        storePointer(block, argsAt + args.size() * sizeof(char*), nullptr);
    }
    pos = copyStrings(args, block, offsetof(JvmlLauncherData, args), pos);

    const size_t namesAt = pos.takePointers(envNames.size());
    if (block) {
        storeCount(block, offsetof(JvmlLauncherData, envCount), envNames.size());
        storePointer(block, offsetof(JvmlLauncherData, envNames), block + namesAt);
    }
    pos = copyStrings(envNames, block, offsetof(JvmlLauncherData, envNames), pos);

    const size_t valuesAt = pos.takePointers(envValues.size());
    if (block) {
        storePointer(block, offsetof(JvmlLauncherData, envValues), block + valuesAt);
    }
    pos = copyStrings(envValues, block, offsetof(JvmlLauncherData, envValues), pos);

    const int size = static_cast<int>(pos.offset());
    if (block) {
        KELVOR_TRACE("Initialized " << static_cast<unsigned>(size) << " bytes at " << ptr
                                    << " address");
    } else {
        KELVOR_TRACE("Need " << static_cast<unsigned>(size)
                             << " bytes for JvmlLauncherData buffer");
    }
    return size;
}

JvmlLauncherDataPosition JliLaunchData::copyStrings(const tstring_array& strings, char* block,
                                                    size_t arrayField,
                                                    JvmlLauncherDataPosition pos) {
    char* const array = block ? jvmLauncherLoadPointer(block, arrayField) : nullptr;
    for (size_t i = 0; i != strings.size(); ++i) {
        const size_t textAt = pos.take(strings[i].size() + 1);
        if (block) {
            copyText(block, textAt, strings[i]);
            storePointer(array, i * sizeof(char*), block + textAt);
        }
    }
    return pos;
}

// The api slots are called from C: each one is a boundary that no exception leaves.

void closeHandle(void* handle) {
    delete static_cast<JliLaunchData*>(handle);
}

int32_t getJvmlLauncherDataSize(void* handle) {
    try {
        if (handle) {
            return static_cast<const JliLaunchData*>(handle)->initJvmlLauncherData(nullptr);
        }
    } catch (...) {
        reportCurrentError(KELVOR_SOURCE_CODE_POS);
    }
    return -1;
}

void* initJvmlLauncherData(void* handle, void* buffer, int32_t bufferSize) {
    try {
        const JliLaunchData* const data = static_cast<const JliLaunchData*>(handle);
        if (data && data->initJvmlLauncherData(nullptr) <= bufferSize) {
            data->initJvmlLauncherData(static_cast<JvmlLauncherData*>(buffer));
            return buffer;
        }
    } catch (...) {
        reportCurrentError(KELVOR_SOURCE_CODE_POS);
    }
    return nullptr;
}

LauncherApiTable api = {closeHandle, getJvmlLauncherDataSize, initJvmlLauncherData};

// The runtime's JLI_Launch, holding a handle of its library of its own. The handle opened for
// the look-up is closed before the function returns, so that only the function's own handle
// is open while JLI_Launch runs.
DllFunction<void*> findJliLaunch(const std::string& libPath) {
    const Dll library(tstrings::any() << libPath);
    return DllFunction<void*>(library, tstrings::any() << "JLI_Launch");
}

struct BlockReleaser {
    void operator()(JvmlLauncherData* block) const { std::free(block); }
};

} // namespace

LauncherApiTable* jvmLauncherApi() {
    return &api;
}

JvmlLauncherDataPosition::JvmlLauncherDataPosition() : next(sizeof(JvmlLauncherData)) {}

size_t JvmlLauncherDataPosition::take(size_t n) {
    if (n > maxBlockSize - next) {
        KELVOR_THROW(tstrings::any() << "JvmlLauncherData buffer would be larger than "
                                     << maxBlockSize << " bytes");
    }
    const size_t at = next;
    next += n;
    return at;
}

size_t JvmlLauncherDataPosition::takePointers(size_t count) {
    // Checked before multiplying, so that a huge count cannot wrap into a small size.
    if (count > (maxBlockSize - next) / sizeof(char*)) {
        KELVOR_THROW(tstrings::any() << "JvmlLauncherData buffer would be larger than "
                                     << maxBlockSize << " bytes");
    }
    return take(count * sizeof(char*));
}

Jvm::Jvm() {
    KELVOR_TRACE("Jvm(" << this << ")::Jvm()");
}

Jvm::~Jvm() {
    KELVOR_TRACE("Jvm(" << this << ")::~Jvm()");
}

void Jvm::setLibPath(const std::string& path) {
    libPath = path;
}

void Jvm::appendArgument(const std::string& argument) {
    args.push_back(argument);
}

void Jvm::appendEnvVariable(const std::string& name, const std::string& value) {
    // Whatever can throw happens before the first list grows, so the lists keep one length.
    std::string valueCopy = value;
    envValues.reserve(envValues.size() + 1);
    envNames.push_back(name);
    envValues.push_back(std::move(valueCopy));
}

bool Jvm::isWithSplash() const {
    for (const std::string& arg : args) {
        if (tstrings::startsWith(arg, "-splash:", tstrings::MATCH_CASE)) {
            return true;
        }
    }
    return false;
}

void Jvm::setEnvVariables() {
    for (size_t i = 0; i != envNames.size(); ++i) {
        SysInfo::setEnvVariable(envNames[i], envValues[i]);
    }
}

void* Jvm::exportLauncher() const {
    // The record crosses the C interface; closeHandle is its only owner from here on.
    return new JliLaunchData{libPath, args, envNames, envValues};
}

Jvm& Jvm::initFromConfigFile(const CfgFile& cfgFile, const tstring_array& leadingOptions,
                             const tstring_array& trailingOptions) {
    const CfgFile::Properties& appOptions = cfgFile.getProperties(SectionName::Application);
    const CfgFile::Properties& javaOptions = cfgFile.getProperties(SectionName::JavaOptions);
    const CfgFile::Properties& argOptions = cfgFile.getProperties(SectionName::ArgOptions);

    if (const tstring_array* modulePaths =
            CfgFile::findValues(appOptions, PropertyName::modulepath)) {
        for (const std::string& modulePath : *modulePaths) {
            args.insert(args.end(), {"--module-path", modulePath});
        }
    }
    if (const tstring_array* classPath = CfgFile::findValues(appOptions, PropertyName::classpath)) {
        args.insert(args.end(), {"-classpath", CfgFile::asPathList(*classPath)});
    }
    if (const std::optional<std::string> splash =
            CfgFile::findLastValue(appOptions, PropertyName::splash)) {
        if (FileUtils::isRegularFile(*splash)) {
            args.push_back("-splash:" + *splash);
        } else {
            KELVOR_WARNING("Splash property ignored. File \"" << *splash << "\" not found");
        }
    }
    args.insert(args.end(), leadingOptions.begin(), leadingOptions.end());
    if (const tstring_array* options =
            CfgFile::findValues(javaOptions, PropertyName::javaOptions)) {
        args.insert(args.end(), options->begin(), options->end());
    }
    args.insert(args.end(), trailingOptions.begin(), trailingOptions.end());
    // Element 0 is the launcher's own path; without it, ask the process.
    args.push_back("-Dkelvor.app-path=" +
                   (args.empty() ? SysInfo::getProcessModulePath() : args.front()));
    if (const std::optional<std::string> mainModule =
            CfgFile::findLastValue(appOptions, PropertyName::mainmodule)) {
        args.insert(args.end(), {"-m", *mainModule});
    }
    if (const std::optional<std::string> mainClass =
            CfgFile::findLastValue(appOptions, PropertyName::mainclass)) {
        args.push_back(*mainClass);
    }
    if (const std::optional<std::string> mainJar =
            CfgFile::findLastValue(appOptions, PropertyName::mainjar)) {
        args.insert(args.end(), {"-jar", *mainJar});
    }
    if (const tstring_array* arguments = CfgFile::findValues(argOptions, PropertyName::arguments)) {
        args.insert(args.end(), arguments->begin(), arguments->end());
    }
    return *this;
}

void Jvm::launch() {
    // Declared first, so that the library is closed before the block is freed.
    const std::unique_ptr<JvmlLauncherData, BlockReleaser> block(
        jvmLauncherCreateJvmlLauncherData(jvmLauncherApi(), exportLauncher(), nullptr));
    if (!block) {
        // The reason has been reported where the block could not be made.
        KELVOR_THROW("Failed to launch JVM");
    }
    KELVOR_TRACE("JVM library: \"" << libPath << "\"");
    const DllFunction<void*> jliLaunch = findJliLaunch(libPath);
    if (jvmLauncherStartJvm(block.get(), jliLaunch) != 0) {
        KELVOR_THROW("Failed to launch JVM");
    }
}
