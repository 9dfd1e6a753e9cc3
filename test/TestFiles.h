// The check's way into files for tests that read them as the check would, outside any check:
// a budget that never runs out, and the bundle whose files are read as signing sees them.
#ifndef TESTFILES_H
#define TESTFILES_H

#include <string>

#include "checker/formats/BundleFiles.h"
#include "checker/formats/CheckBudget.h"

class TestFiles {
public:
    // `bundle`: the directory that signed reads stay inside; "" for none.
    explicit TestFiles(const std::string& bundle = "") : files(bundle, budget) {}
    TestFiles(const TestFiles&) = delete;
    TestFiles& operator=(const TestFiles&) = delete;

    operator const BundleFiles&() const { return files; }
    const BundleFiles& get() const { return files; }

private:
    CheckBudget budget = CheckBudget::unlimited();
    BundleFiles files;
};

// A budget that never runs out, for tests that call the readers of bytes in memory outside any
// check; what they spend adds up here, which it never refuses.
inline CheckBudget& unlimitedBudget() {
    static CheckBudget budget = CheckBudget::unlimited();
    return budget;
}

#endif // TESTFILES_H
