/*
 * Runs objdump on one Mach-O file and turns its text output into maps, sets and lists that a test
 * can compare. The public queries pass an option to run(), which starts a fresh process, and then
 * parse the returned text line by line. No output is kept between calls, so their order is free.
 */
#include "MachOReader.h"

#include <regex>
#include <sstream>
#include <stdexcept>

#include "ChildProcess.h"

namespace {

// "  key value…" as the key and the rest of the line, or false for a line without both.
bool splitField(const std::string& line, std::string& key, std::string& value) {
    // The value keeps its inner spaces but loses trailing ones; key and value stay untouched when
    // the line does not match.
    static const std::regex field(R"(^\s*(\S+)\s+(.*\S)\s*$)");
    std::smatch match;
    if (!std::regex_match(line, match, field)) {
        return false;
    }
    key = match.str(1);
    value = match.str(2);
    return true;
}

} // namespace

std::string MachOReader::run(const std::string& option) const {
    ChildProcess child;
    child.args = {objdump, "--macho", option};
    if (!arch.empty()) {
        child.args.push_back("--arch=" + arch);
    }
    child.args.push_back(file);
    const ProcessResult r = child.run();
    // Text on standard error counts as failure even with status 0, so a warning cannot pass for a
    // complete answer.
    if (r.exitStatus != 0 || !r.err.empty()) {
        throw std::runtime_error(objdump + " " + option + " " + file + " failed: " + r.err);
    }
    return r.out;
}

std::map<std::string, std::string> MachOReader::header() const {
    std::istringstream in(run("--private-header"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::map<std::string, std::string> result;
    // The names row is paired with the row below it; i + 1 < size() also holds for empty output,
    // where size() - 1 would wrap.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("      magic ", 0) != 0 && lines[i].rfind("magic ", 0) != 0) {
            continue;
        }
        std::istringstream names(lines[i]);
        std::istringstream values(lines[i + 1]);
        for (std::string name, value; names >> name && values >> value;) {
            result[name] = value;
        }
    }
    return result;
}

std::vector<LoadCommand> MachOReader::loadCommands() const {
    std::istringstream in(run("--private-headers"));
    std::vector<LoadCommand> result;
    bool inCommand = false;
    for (std::string line, key, value; std::getline(in, line);) {
        if (line.rfind("Load command ", 0) == 0) {
            result.emplace_back();
            inCommand = true;
        } else if (line.rfind("Section", 0) == 0) {
            // Without this, a section's fields would be added to its segment's map wherever the
            // keys are new.
            inCommand = false; // a section of the segment just read, not a field of it
        } else if (inCommand && splitField(line, key, value) && !result.back().count(key)) {
            if (key == "name") {
                // "/usr/lib/libz.dylib (offset 24)" becomes "/usr/lib/libz.dylib"; without the
                // suffix rfind gives npos and the value stays whole.
                value = value.substr(0, value.rfind(" (offset "));
            }
            result.back()[key] = value;
        }
    }
    return result;
}

std::set<std::string> MachOReader::exports() const {
    std::istringstream in(run("--exports-trie"));
    static const std::regex entry(R"(^0x[0-9A-Fa-f]+\s+(\S+).*$)");
    std::set<std::string> result;
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, match, entry)) {
            result.insert(match.str(1));
        }
    }
    return result;
}

std::map<std::string, std::string>
MachOReader::fatHeader(std::vector<std::string>& architectures) const {
    std::istringstream in(run("--universal-headers"));
    std::map<std::string, std::string> result;
    // Cleared because an empty list marks the lines before the first slice, whose fields belong to
    // the fat header.
    architectures.clear();
    for (std::string line, key, value; std::getline(in, line);) {
        if (!splitField(line, key, value)) {
            continue;
        }
        if (key == "architecture") {
            architectures.push_back(value);
        } else if (architectures.empty()) {
            result[key] = value;
        }
    }
    return result;
}
