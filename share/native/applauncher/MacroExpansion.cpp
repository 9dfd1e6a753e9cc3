#include "applauncher/MacroExpansion.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/tstrings.h"

namespace {

typedef MacroExpansion::Macros Macros;

constexpr size_t maxLength = MacroExpansion::maxLength;

// Whether a macro name occurs in `text`, the empty name in every text. A pass leaves a text
// without one as it is.
bool containsName(const std::string& text, const Macros& macros) {
    for (const auto& macro : macros) {
        if (text.find(macro.first) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The occurrences that tstrings::replace replaces: left to right, none overlapping another.
size_t countOccurrences(const std::string& text, const std::string& name) {
    size_t count = 0;
    for (size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + name.size())) {
        ++count;
    }
    return count;
}

// The text one pass made, and the longest text it made on the way there.
struct OnePass {
    std::string text;
    size_t longest;
};

// One pass over `text`; nothing when a replacement would make it longer than maxLength, which
// is worked out before the replacement is built. Only the replacements that take place copy
// the text.
std::optional<OnePass> applyOnce(const std::string& text, const Macros& macros) {
    OnePass pass{std::string(), text.size()};
    const std::string* current = &text;
    for (const auto& [name, replacement] : macros) {
        const size_t count = name.empty() ? 0 : countOccurrences(*current, name);
        if (count == 0) {
            continue;
        }
        if (replacement.size() > name.size() &&
            count > (maxLength - std::min(maxLength, current->size())) /
                        (replacement.size() - name.size())) {
            return std::nullopt;
        }
        pass.text = tstrings::replace(*current, name, replacement);
        pass.longest = std::max(pass.longest, pass.text.size());
        current = &pass.text;
    }
    if (current == &text) {
        pass.text = text;
    }
    return pass;
}

// What a value that never settles becomes: each macro name of its own text replaced once, left
// to right, the inserted texts never scanned again, the first in name order winning where two
// names begin at one place. Every name in it stands for its macro's text, whatever that text
// holds (a bundle in a directory named "$ROOTDIR" still gets its real paths).
std::string replaceEachNameOnce(const std::string& value, const Macros& macros) {
    // Each macro with its next occurrence at or after `copied`, found again only once passed.
    std::vector<std::pair<const Macros::value_type*, size_t>> next;
    for (const auto& macro : macros) {
        if (!macro.first.empty()) {
            next.emplace_back(&macro, value.find(macro.first));
        }
    }
    std::string result;
    size_t copied = 0;
    for (;;) {
        const Macros::value_type* first = nullptr;
        size_t firstAt = std::string::npos;
        for (auto& [macro, at] : next) {
            if (at != std::string::npos && at < copied) {
                at = value.find(macro->first, copied);
            }
            if (at < firstAt) {
                firstAt = at;
                first = macro;
            }
        }
        if (!first) {
            return result.append(value, copied, std::string::npos);
        }
        result.append(value, copied, firstAt - copied).append(first->second);
        copied = firstAt + first->first.size();
    }
}

} // namespace

MacroExpansion::MacroExpansion(const Macros& macros) : macros(macros) {
    for (const auto& macro : macros) {
        for (const char c : macro.first) {
            inName[static_cast<unsigned char>(c)] = true;
        }
        if (!macro.first.empty()) {
            shortestName = std::min(shortestName, macro.first.size());
        }
    }
}

std::string MacroExpansion::expand(std::string value) {
    if (!containsName(value, macros)) {
        return value;
    }
    if (std::optional<std::string> settled = settleByPieces(value)) {
        return std::move(*settled);
    }
    return replaceEachNameOnce(value, macros);
}

MacroExpansion::Settling MacroExpansion::settle(const std::string& text) const {
    Settling settling;
    settling.longest = text.size();
    // Each pass reads the last one's text and writes the next, without copying either.
    const std::string* current = &text;
    std::string last;
    for (size_t pass = 1; containsName(*current, macros); ++pass) {
        std::optional<OnePass> next = pass > maxPasses ? std::nullopt : applyOnce(*current, macros);
        if (!next) {
            return settling;
        }
        settling.longest = std::max(settling.longest, next->longest);
        if (next->text == *current) {
            settling.holdsName = true;
            break;
        }
        settling.lastChange = pass;
        last.swap(next->text);
        current = &last;
    }
    settling.settles = true;
    if (current == &text) {
        settling.text = text;
    } else {
        settling.text.swap(last);
    }
    return settling;
}

std::optional<std::string> MacroExpansion::settleByPieces(const std::string& value) {
    // Assembled where the last value was, and copied out at its exact size.
    scratch.clear();
    size_t longest = 0;
    size_t lastChange = 0;
    bool holdsName = false;
    for (size_t at = 0, end; at != value.size(); at = end) {
        end = pieceEnd(value, at);
        // A run of name bytes shorter than every name holds none: it is left as it is.
        if (inName[static_cast<unsigned char>(value[at])] && end - at >= shortestName) {
            const Settling& piece = settlePiece(value.substr(at, end - at));
            if (!piece.settles) {
                return std::nullopt;
            }
            scratch += piece.text;
            longest += piece.longest;
            lastChange = std::max(lastChange, piece.lastChange);
            holdsName = holdsName || piece.holdsName;
        } else {
            scratch.append(value.data() + at, end - at);
            longest += end - at;
        }
        if (longest > maxLength) {
            Settling whole = settle(value);
            return whole.settles ? std::optional<std::string>(std::move(whole.text)) : std::nullopt;
        }
    }
    if (lastChange + (holdsName ? 1 : 0) > maxPasses) {
        return std::nullopt;
    }
    return scratch;
}

size_t MacroExpansion::pieceEnd(const std::string& value, size_t at) const {
    const bool named = inName[static_cast<unsigned char>(value[at])];
    size_t end = at + 1;
    while (end != value.size() && inName[static_cast<unsigned char>(value[end])] == named) {
        ++end;
    }
    return end;
}

const MacroExpansion::Settling& MacroExpansion::settlePiece(const std::string& piece) {
    const auto kept = settledPieces.find(piece);
    if (kept != settledPieces.end()) {
        return kept->second;
    }
    Settling settling = settle(piece);
    if (settling.text.size() > maxLength - keptLength) {
        unkeptPiece = std::move(settling);
        return unkeptPiece;
    }
    keptLength += settling.text.size();
    return settledPieces.emplace(piece, std::move(settling)).first->second;
}
