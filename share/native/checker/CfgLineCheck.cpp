/*
 * Watches the launcher's parser read a configuration and reports what gets lost or overridden on
 * the way. While the file loads, the parser's callbacks note each known section header with the
 * lines of its properties, and report stray bytes, unknown names and unknown macros at once.
 * Repetitions can be judged only when the whole file has been read, so reportRepetitions must be
 * called after loading. The notes then answer lineOf, linesOf and misspellingOf, which place other
 * findings on a line. These look at the one occurrence of a section that counts, as usedOccurrence
 * picks it.
 */
#include "checker/CfgLineCheck.h"

#include <cctype>

#include "applauncher/AppLauncher.h"
#include "checker/formats/NameSuggestion.h"

namespace {

const std::vector<std::string> macroNames(std::begin(PathMacro::all), std::end(PathMacro::all));

// Properties of which the launcher uses one value, the last.
const CfgFile::PropertyName* const singleValued[] = {
    &PropertyName::runtime, &PropertyName::splash, &PropertyName::mainmodule,
    &PropertyName::mainclass, &PropertyName::mainjar};

// Takes the table by reference to an array, so that its length N is deduced and the same code
// serves the section names and the property names.
template <class IdT, size_t N>
std::vector<std::string> namesOf(const IdT* const (&ids)[N]) {
    std::vector<std::string> names;
    for (const IdT* id : ids) {
        names.push_back(id->name());
    }
    return names;
}

std::string joinLines(const std::vector<int>& lines) {
    std::string text;
    for (const int line : lines) {
        text += (text.empty() ? "" : ", ") + std::to_string(line);
    }
    return text;
}

bool isMacroChar(char c) {
    // The cast is needed because isupper is undefined for negative values, which bytes of UTF-8
    // text are where char is signed.
    return std::isupper(static_cast<unsigned char>(c)) || c == '_';
}

// The macro-like word at `at` (a '$'): "$NAME", or "${NAME}" with its braces; "" for none.
std::string macroWordAt(const std::string& text, size_t at) {
    size_t end = at + 1;
    const bool braced = end < text.size() && text[end] == '{';
    // Adds one when there is an opening brace, so the name starts behind it.
    end += braced;
    const size_t nameStart = end;
    while (end < text.size() && isMacroChar(text[end])) {
        ++end;
    }
    // A '$' followed by no capital letter or underscore, as in "$5", "$$" or "${}", is plain text.
    if (end == nameStart) {
        return std::string();
    }
    // The closing brace belongs to the word only when an opening one came before and it follows
    // the name directly: "${FOO}/x" gives "${FOO}", "$FOO}" gives "$FOO", and "${FOO-x}" gives
    // "${FOO".
    end += braced && end < text.size() && text[end] == '}';
    return text.substr(at, end - at);
}

// A prefix is enough: if "$FOO" is a macro, "$FOOBAR" passes as well, as a macro followed by text.
// A word shorter than the macro does not match.
bool startsWithMacro(const std::string& word) {
    for (const std::string& name : macroNames) {
        if (word.compare(0, name.size(), name) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// The raw line is kept because propertyRecorded gets no value from the parser and cuts it out of
// here; this call therefore has to come before the other callbacks for the same line.
void CfgLineCheck::lineRead(int lineNumber, const std::string& line) {
    currentLine = line;
    if (lineNumber == 1 && line.compare(0, 3, tstrings::utf8ByteOrderMark) == 0) {
        // The parser takes the mark for part of the line: a header there is no header.
        const bool header = line.size() > 3 && line[3] == '[';
        // With a header behind the mark a whole section is lost, hence an error; otherwise only
        // the first line is spoilt, hence a warning. The mark takes three bytes, so the header's
        // bracket would be at index 3.
        report.add(1, header ? Severity::ERROR : Severity::WARNING, "byte-order-mark",
                   header ? "the file starts with a byte-order mark, so the section header on "
                            "this line is not seen and its properties are dropped; save the "
                            "file as UTF-8 without a byte-order mark"
                          : "the file starts with a byte-order mark, which becomes part of its "
                            "first line; save the file as UTF-8 without a byte-order mark");
    }
    // Reported once per file, at the first such line, since a converted file would otherwise give
    // a finding for each line.
    if (!carriageReturnSeen && !line.empty() && line.back() == '\r') {
        carriageReturnSeen = true;
        report.add(lineNumber, Severity::WARNING, "carriage-return",
                   "the file has carriage-return line ends (first on this line), and each "
                   "carriage return becomes part of its line; convert it to line-feed line "
                   "ends, e.g. with dos2unix");
    }
}

void CfgLineCheck::sectionStarted(int lineNumber, const std::string& name,
                                  const CfgFile::SectionName* known) {
    // Cleared first, so that after an unknown header no property can be booked on the section
    // before it.
    current = nullptr;
    if (!known) {
        report.add(lineNumber, Severity::WARNING, "unknown-section",
                   "unknown section [" + name + "]: its properties are dropped" +
                       NameSuggestion::didYouMean(namesOf(SectionName::all), name));
        return;
    }
    occurrences[known->name()].push_back(Occurrence{lineNumber, {}});
    // The pointer is taken after the push_back, which may move the section's earlier occurrences
    // in memory. It stays good until the same section is pushed again, and that happens just
    // above, where it is renewed.
    current = &occurrences[known->name()].back();
}

void CfgLineCheck::propertyRecorded(int lineNumber, const CfgFile::SectionName&,
                                    const CfgFile::PropertyName& name) {
    // Needs a known section to be open: `current` is null before the first header and after an
    // unknown one. The section argument is not used, as `current` already stands for it.
    current->properties[name.name()].push_back(lineNumber);
    const size_t equals = currentLine.find('=');
    checkMacros(lineNumber, equals == std::string::npos ? "" : currentLine.substr(equals + 1));
}

void CfgLineCheck::propertyDropped(int lineNumber, const std::string& name, DropReason reason) {
    // Both tables are indexed by DropReason, so their order has to follow the enumeration and a
    // new reason needs an entry in each.
    static const char* const kinds[] = {"outside-section", "in-unknown-section", "unknown-property",
                                        "name-with-spaces", "escaped-equals"};
    static const char* const texts[] = {
        "dropped, before any section: ", "dropped, in an unknown section: ",
        "dropped, unknown property name: ", "dropped, spaces around the name: ",
        "dropped, an escaped '=' is part of the name: "};
    // For these two reasons the name itself is at fault, so a similar known name is worth
    // suggesting, and the name is kept for misspellingOf. The other reasons concern the place of
    // the line or its '=' sign.
    const bool misnamed = reason == UNKNOWN_PROPERTY || reason == NAME_WITH_SPACES;
    const std::string hint =
        misnamed ? NameSuggestion::didYouMean(namesOf(PropertyName::all), name) : std::string();
    if (misnamed) {
        droppedNames.emplace_back(lineNumber, name);
    }
    report.add(lineNumber, Severity::WARNING, kinds[reason],
               texts[reason] + ("\"" + name + "\"") + hint);
}

// A '$' word that no macro of the launcher begins stays in the value as it is written.
void CfgLineCheck::checkMacros(int lineNumber, const std::string& value) {
    // The search goes on right behind each '$', not behind the word found, so in "$$FOO" the first
    // '$' yields nothing and the second yields "$FOO".
    for (size_t at = value.find('$'); at != std::string::npos; at = value.find('$', at + 1)) {
        const std::string word = macroWordAt(value, at);
        if (!word.empty() && !startsWithMacro(word)) {
            report.add(lineNumber, Severity::WARNING, "unknown-macro",
                       word + " is no macro of the launcher and stays as it is written" +
                           NameSuggestion::didYouMean(macroNames, word));
        }
    }
}

const CfgLineCheck::Occurrence* CfgLineCheck::usedOccurrence(const std::string& section) const {
    const auto it = occurrences.find(section);
    if (it == occurrences.end()) {
        return nullptr;
    }
    const Occurrence* used = nullptr;
    for (const Occurrence& occurrence : it->second) {
        used = occurrence.properties.empty() ? used : &occurrence;
    }
    return used;
}

void CfgLineCheck::reportRepetitions() {
    for (const auto& [section, list] : occurrences) {
        const Occurrence* used = usedOccurrence(section);
        std::vector<int> headers;
        for (const Occurrence& occurrence : list) {
            headers.push_back(occurrence.headerLine);
        }
        if (list.size() > 1) {
            // Placed at the last header, where the repetition is complete, though the occurrence
            // in use may be an earlier one.
            report.add(list.back().headerLine, Severity::WARNING, "repeated-section",
                       "section [" + section + "] is given at lines " + joinLines(headers) +
                           (used ? "; only the one at line " + std::to_string(used->headerLine) +
                                       " is used"
                                 : "; none of them holds a known property"));
        }
        // Repeated properties in an occurrence that is not used have no effect on the launch and
        // are not reported.
        if (used) {
            reportRepeatedProperties(section, *used);
        }
    }
}

// The last line, because that is where the value in use stands for a property that takes one
// value. 0 means no line, and CfgCheck sorts such findings behind those with one.
int CfgLineCheck::lineOf(const CfgFile::SectionName& section,
                         const CfgFile::PropertyName& name) const {
    const std::vector<int> lines = linesOf(section, name);
    return lines.empty() ? 0 : lines.back();
}

// Lines in the order they were read, from the used occurrence alone: a property given just in an
// overridden repetition of the section yields an empty list.
std::vector<int> CfgLineCheck::linesOf(const CfgFile::SectionName& section,
                                       const CfgFile::PropertyName& name) const {
    const Occurrence* used = usedOccurrence(section.name());
    if (!used) {
        return {};
    }
    const auto it = used->properties.find(name.name());
    return it == used->properties.end() ? std::vector<int>() : it->second;
}

std::optional<std::pair<int, std::string>>
CfgLineCheck::misspellingOf(const CfgFile::PropertyName& name) const {
    // Goes backwards, so that of several misspellings of the same property the one furthest down
    // the file is returned, with its line and the name as written.
    for (auto it = droppedNames.rbegin(); it != droppedNames.rend(); ++it) {
        if (NameSuggestion::nearest(namesOf(PropertyName::all), it->second) == name.name()) {
            return *it;
        }
    }
    return std::nullopt;
}

void CfgLineCheck::reportRepeatedProperties(const std::string& section,
                                            const Occurrence& occurrence) {
    // Properties outside singleValued may be repeated without a finding. The finding goes to the
    // last line, the one whose value counts.
    for (const CfgFile::PropertyName* name : singleValued) {
        const auto it = occurrence.properties.find(name->name());
        if (it != occurrence.properties.end() && it->second.size() > 1) {
            report.add(it->second.back(), Severity::WARNING, "repeated-property",
                       std::string(name->name()) + " is given at lines " + joinLines(it->second) +
                           " in [" + section + "]; only the last value is used");
        }
    }
}
