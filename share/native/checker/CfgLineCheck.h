// What the parser does to each line of the configuration, as a person should hear about it:
// dropped lines and why, sections and single-valued properties given twice, carriage-return
// line ends, a byte-order mark and macro names the launcher does not know. Listens to
// CfgFile::load and remembers the line of each property, for the checks that run afterwards.
#ifndef KELVOR_CHECKER_CFGLINECHECK_H
#define KELVOR_CHECKER_CFGLINECHECK_H

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "applauncher/CfgFile.h"
#include "checker/CheckReport.h"

class CfgLineCheck : public CfgFile::LoadObserver {
public:
    // Findings go to `report`, which must outlive this object.
    explicit CfgLineCheck(CheckReport& report) : report(report) {}

    void lineRead(int lineNumber, const std::string& line) override;
    void sectionStarted(int lineNumber, const std::string& name,
                        const CfgFile::SectionName* known) override;
    void propertyRecorded(int lineNumber, const CfgFile::SectionName& section,
                          const CfgFile::PropertyName& name) override;
    void propertyDropped(int lineNumber, const std::string& name, DropReason reason) override;

    // After the load: sections given twice, and single-valued properties given twice in the
    // section used.
    void reportRepetitions();

    // The line of the value the launcher uses (the last one in the section used), or 0 when the
    // property was not read from the file.
    int lineOf(const CfgFile::SectionName& section, const CfgFile::PropertyName& name) const;
    // The lines of all the property's values in the section used, in file order.
    std::vector<int> linesOf(const CfgFile::SectionName& section,
                             const CfgFile::PropertyName& name) const;
    // The line and name of the last property dropped for its name (unknown, or with spaces
    // around it) that was probably meant to be `name`; nothing when none was.
    std::optional<std::pair<int, std::string>>
    misspellingOf(const CfgFile::PropertyName& name) const;

private:
    struct Occurrence {
        int headerLine;
        std::map<std::string, std::vector<int>> properties; // name -> lines
    };

    void checkMacros(int lineNumber, const std::string& value);
    const Occurrence* usedOccurrence(const std::string& section) const;
    void reportRepeatedProperties(const std::string& section, const Occurrence& occurrence);

    CheckReport& report;
    std::map<std::string, std::vector<Occurrence>> occurrences;
    Occurrence* current = nullptr;
    std::string currentLine;
    bool carriageReturnSeen = false;
    std::vector<std::pair<int, std::string>> droppedNames; // line, name
};

#endif // KELVOR_CHECKER_CFGLINECHECK_H
