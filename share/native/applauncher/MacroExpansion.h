// The expansion of the path macros ("$APPDIR" and the like) in the strings of a configuration,
// within fixed bounds of work. CfgFile::expandMacros puts every string through one
// MacroExpansion, made for the launch's macros.
#ifndef KELVOR_APPLAUNCHER_MACROEXPANSION_H
#define KELVOR_APPLAUNCHER_MACROEXPANSION_H

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

class MacroExpansion {
public:
    // Macro name -> replacement text, applied in ascending order of the names.
    typedef std::map<std::string, std::string> Macros;

    // A string that still changes after this many passes, or that a pass would make longer
    // than maxLength bytes, never settles. No bound in passes alone would do: a macro name
    // formed across the edge of an inserted text ("$A" standing for "A" in "$$$$A") settles
    // only after one pass per such edge, and a macro whose text holds its own name twice
    // doubles the string with every pass. Real values need a pass or two and a few kilobytes.
    static constexpr size_t maxPasses = 64;
    static constexpr size_t maxLength = size_t(1) << 20;

    // Refers to `macros`, which must stay as they are while this object lives.
    explicit MacroExpansion(const Macros& macros);

    // `value` expanded. A pass takes the macros in name order and replaces each one's name
    // everywhere in the text as tstrings::replace does; a macro with the empty name replaces
    // nothing but counts as a name that every text holds. Passes repeat until one changes
    // nothing or leaves no name. A string that after maxPasses passes still holds a name and
    // was changed by the last of them, or that a pass would make longer than maxLength, never
    // settles: it gets instead each macro name of its own text replaced once, left to right,
    // the inserted texts not scanned again, the first name in name order winning where two
    // begin at one place. Throws nothing but std::bad_alloc.
    //
    // The work is in proportion to the length of the value, apart from its runs of bytes that
    // occur in macro names ("pieces"), which go through the passes; a piece met before by this
    // object mostly is not passed over again.
    std::string expand(std::string value);

private:
    // What the passes make of one text taken alone (one piece, or a whole value). A text runs
    // passes up to the last one that changes it, and one more, which changes nothing, when it
    // then still holds a name; it settles when those are at most maxPasses.
    struct Settling {
        bool settles = false;
        std::string text;      // the settled text
        size_t longest = 0;    // the longest text on the way, the given one included
        size_t lastChange = 0; // the last pass that changed the text, 0 for none
        bool holdsName = false;
    };

    // Passes over `text` until one changes nothing or leaves no name, within the bounds.
    Settling settle(const std::string& text) const;
    // The settled text of a value that settles, joined from its pieces; nothing when the value
    // never settles. No name can cover a byte that occurs in no name, so the bytes between the
    // pieces stay as they are and each piece goes through the passes as if it stood alone:
    // the value changes up to the last pass that changes a piece, and holds a name when a
    // piece does. Only the pieces' longest texts together may outgrow maxLength where the
    // value itself does not, since they need not be longest in the same pass: the value then
    // goes through the passes as a whole.
    std::optional<std::string> settleByPieces(const std::string& value);
    // A piece settled once for all the values that hold it, while the texts kept stay within
    // maxLength in all; the reference lasts until the next call.
    const Settling& settlePiece(const std::string& piece);
    // The end of the run of bytes from `at` that all occur in macro names, or that all do not.
    size_t pieceEnd(const std::string& value, size_t at) const;

    const Macros& macros;
    bool inName[256] = {};
    size_t shortestName = std::string::npos; // of the names that are not empty
    std::unordered_map<std::string, Settling> settledPieces;
    size_t keptLength = 0;
    Settling unkeptPiece;
    std::string scratch; // where a value is assembled, its buffer reused by the next
};

#endif // KELVOR_APPLAUNCHER_MACROEXPANSION_H
