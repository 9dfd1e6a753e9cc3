/*
 * Composes a launcher configuration in memory from index-driven lines and writes it out in one go.
 * The line count is divided among three sections first; each loop then passes its index to a value
 * function and to bodyLine, which may drop the value for a filler line. Nothing depends on time or
 * chance.
 */
#include "GeneratedConfig.h"

#include <fstream>
#include <stdexcept>

namespace {

// One body line of a section; every tenth is a comment or an empty line, as people leave them.
std::string bodyLine(const std::string& property, const std::string& value, size_t i) {
    // Index 9 gives "; group 0", 19 an empty line and 29 "; group 2"; the value built for such an
    // index is dropped.
    if (i % 10 == 9) {
        return i % 20 == 19 ? "\n" : "; group " + std::to_string(i / 10) + "\n";
    }
    return property + "=" + value + "\n";
}

std::string classPathValue(size_t i) {
    return "$APPDIR/lib/module-" + std::to_string(i) + ".jar";
}

std::string javaOptionValue(size_t i) {
    switch (i % 4) {
    case 0:
        return "-Dapp.setting." + std::to_string(i) + "=$APPDIR/conf/" + std::to_string(i);
    case 1:
        return "-Dapp.home." + std::to_string(i) + "=$ROOTDIR/Contents";
    case 2:
        return "-Dapp.flag." + std::to_string(i) + "=true";
    default:
        return "-Dapp.bin." + std::to_string(i) + "=$BINDIR";
    }
}

std::string argumentValue(size_t i) {
    return "--option-" + std::to_string(i) + "=value " + std::to_string(i);
}

} // namespace

std::string generateConfig(size_t lines) {
    const size_t fixed = 8; // the lines written below outside the three loops
    // The test comes before the subtraction because size_t would wrap below 8; such a request
    // still yields the eight fixed lines.
    const size_t body = lines < fixed ? 0 : lines - fixed;
    const size_t classPathLines = body * 4 / 10;
    const size_t javaOptionLines = body * 3 / 10;
    // The remainder absorbs the rounding of both divisions: 1000 lines leave a body of 992, split
    // into 396, 297 and 299.
    const size_t argumentLines = body - classPathLines - javaOptionLines;

    std::string text;
    text.reserve(lines * 48);
    text += "; written by the packaging tool\n";
    text += "[Application]\n";
    text += "app.mainclass=demo.Main\n";
    text += "app.version=1.0\n";
    for (size_t i = 0; i < classPathLines; ++i) {
        text += bodyLine("app.classpath", classPathValue(i), i);
    }
    text += "\n";
    text += "[JavaOptions]\n";
    for (size_t i = 0; i < javaOptionLines; ++i) {
        text += bodyLine("java-options", javaOptionValue(i), i);
    }
    text += "[ArgOptions]\n";
    for (size_t i = 0; i < argumentLines; ++i) {
        text += bodyLine("arguments", argumentValue(i), i);
    }
    text += "; end\n";
    return text;
}

void writeGeneratedConfig(const std::string& path, size_t lines) {
    std::ofstream out(path, std::ios::binary);
    out << generateConfig(lines);
    // Closing flushes the buffer, so the test below also sees errors that appear only on the final
    // write.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}
