/*
 * Answers questions about a Mach-O file by running objdump and parsing what it prints: header,
 * load commands, exports, fat slices and symbols. Every query goes through run(), which throws on
 * failure, so a parser sees just the output of a successful run. The two fat queries share
 * readFatFields() and the two symbol queries share readSymbols(), differing in what they keep of
 * the parsed result. Lines that fit no expected pattern are skipped, not reported.
 */
#include "ObjdumpMachO.h"

#include <regex>
#include <sstream>
#include <stdexcept>

#include "ChildProcess.h"

namespace {

// "  key value…" as the key and the rest of the line, or false for a line without both.
bool splitField(const std::string& line, std::string& key, std::string& value) {
    // "  cmdsize 72 " gives "cmdsize" and "72"; a line of one word does not match.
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

std::string ObjdumpMachO::run(const std::string& option) const {
    ChildProcess child;
    child.args = {objdump, "--macho", option};
    // With an empty arch no --arch is passed, and objdump itself picks what to print.
    if (!arch.empty()) {
        child.args.push_back("--arch=" + arch);
    }
    child.args.push_back(file);
    const ProcessResult r = child.run();
    // Either sign of trouble throws, since the parsers would take missing lines for missing facts.
    if (r.exitStatus != 0 || !r.err.empty()) {
        throw std::runtime_error(objdump + " " + option + " " + file + " failed: " + r.err);
    }
    return r.out;
}

std::map<std::string, std::string> ObjdumpMachO::header() const {
    std::istringstream in(run("--private-header"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::map<std::string, std::string> result;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("      magic ", 0) != 0 && lines[i].rfind("magic ", 0) != 0) {
            continue;
        }
        std::istringstream names(lines[i]);
        std::istringstream values(lines[i + 1]);
        // Names and values are matched by position, and pairing stops when either row runs out. A
        // later magic row overwrites the values of an earlier one.
        for (std::string name, value; names >> name && values >> value;) {
            result[name] = value;
        }
    }
    return result;
}

std::vector<LoadCommand> ObjdumpMachO::loadCommands() const {
    std::istringstream in(run("--private-headers"));
    std::vector<LoadCommand> result;
    // False until the first command, which also keeps result.back() from being called on an empty
    // vector.
    bool inCommand = false;
    for (std::string line, key, value; std::getline(in, line);) {
        if (line.rfind("Load command ", 0) == 0) {
            result.emplace_back();
            inCommand = true;
        } else if (line.rfind("Section", 0) == 0) {
            inCommand = false; // a section of the segment just read, not a field of it
        } else if (inCommand && splitField(line, key, value) && !result.back().count(key)) {
            if (key == "name") {
                value = value.substr(0, value.rfind(" (offset "));
            }
            result.back()[key] = value;
        }
    }
    return result;
}

std::set<std::string> ObjdumpMachO::exports() const {
    std::istringstream in(run("--exports-trie"));
    // Takes the word after the address: "0x3F50  _main" yields "_main", while headings without a
    // leading address are dropped.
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

namespace {

// The fat header as objdump prints it: its own fields first, then each slice's, in order.
struct FatFields {
    std::map<std::string, std::string> header;
    // A vector of pairs, not a map, so that file order and repeated architecture names survive.
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> slices;
};

FatFields readFatFields(const std::string& text) {
    std::istringstream in(text);
    FatFields result;
    for (std::string line, key, value; std::getline(in, line);) {
        if (!splitField(line, key, value)) {
            continue;
        }
        if (key == "architecture") {
            result.slices.emplace_back(value, std::map<std::string, std::string>{});
        } else if (result.slices.empty()) {
            // Before the first "architecture" line a repeated key keeps its last value; within a
            // slice, emplace keeps the first.
            result.header[key] = value;
        } else {
            result.slices.back().second.emplace(key, value);
        }
    }
    return result;
}

// A line of objdump's symbol table: address, seven columns of flags (the first one "l" for a
// local symbol), the section ("*UND*" for an undefined symbol) and the name.
struct SymbolLine {
    // The first flag column: 'l' for a local symbol, a blank or another letter otherwise.
    char scope;
    std::string section;
    std::string name;
};

std::vector<SymbolLine> readSymbols(const std::string& text) {
    // In "0000000100003f50 l     F __TEXT,__text _helper" the scope is 'l', six more flag columns
    // follow, then section and name. The flags are matched by width because blanks among them are
    // significant. A name containing spaces does not match, so its line is skipped.
    static const std::regex line(R"(^[0-9a-fA-F]{16} (.).{6} (\S+) (\S+)$)");
    std::istringstream in(text);
    std::vector<SymbolLine> result;
    std::smatch match;
    for (std::string entry; std::getline(in, entry);) {
        if (std::regex_match(entry, match, line)) {
            result.push_back({match.str(1)[0], match.str(2), match.str(3)});
        }
    }
    return result;
}

} // namespace

std::map<std::string, std::string>
ObjdumpMachO::fatHeader(std::vector<std::string>& architectures) const {
    FatFields fields = readFatFields(run("--universal-headers"));
    // Cleared after the run, so a throwing objdump leaves the caller's list as it was.
    architectures.clear();
    for (const auto& slice : fields.slices) {
        architectures.push_back(slice.first);
    }
    return fields.header;
}

std::map<std::string, std::map<std::string, std::string>> ObjdumpMachO::fatArchitectures() const {
    const FatFields fields = readFatFields(run("--universal-headers"));
    // The map sorts slices by architecture and keeps the first of equal names; fatHeader() gives
    // the file's order.
    return {fields.slices.begin(), fields.slices.end()};
}

std::set<std::string> ObjdumpMachO::localSymbols() const {
    std::set<std::string> result;
    // Exported and undefined symbols carry no 'l' in the scope column, so they are left out.
    for (const SymbolLine& symbol : readSymbols(run("--syms"))) {
        if (symbol.scope == 'l') {
            result.insert(symbol.name);
        }
    }
    return result;
}

std::set<std::string> ObjdumpMachO::undefinedSymbols() const {
    std::set<std::string> result;
    for (const SymbolLine& symbol : readSymbols(run("--syms"))) {
        // The section decides here, not the scope: an undefined symbol has no section of its own,
        // and objdump prints this marker instead.
        if (symbol.section == "*UND*") {
            result.insert(symbol.name);
        }
    }
    return result;
}
