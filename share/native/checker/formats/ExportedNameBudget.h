// How many bytes of exported names the reading of one executable file keeps, over all its
// slices, so that a file of hostile symbol tables costs about its own size to read.
#ifndef KELVOR_CHECKER_FORMATS_EXPORTEDNAMEBUDGET_H
#define KELVOR_CHECKER_FORMATS_EXPORTEDNAMEBUDGET_H

#include <algorithm>
#include <cstddef>

// Every name while the names read come to at most maxKeptBytes in all, then only names of at
// most maxShortLength bytes, which a launcher's entry point is and which cost no more than the
// string object that holds them. A reader asks how far a name is worth reading before it reads
// it, so that what it compares is bounded too: a file whose symbols all name one long string,
// or one text's many suffixes, costs about its own size and still tells whether it exports
// JLI_Launch, whichever symbol that is.
class ExportedNameBudget {
public:
    static constexpr size_t maxKeptBytes = 1u << 20;
    static constexpr size_t maxShortLength = 15;

    // The longest name worth reading now: the bytes left, or a short name's length once they
    // are spent.
    size_t longestWanted() const { return std::max(maxKeptBytes - spent, maxShortLength); }

    // Whether a name of `length` bytes is kept; counts it when it is.
    bool keeps(size_t length) {
        if (spent + length <= maxKeptBytes) {
            spent += length;
            return true;
        }
        return length <= maxShortLength;
    }

    // Counts a name found longer than longestWanted(): telling so read what was left.
    void passOver() { spent = maxKeptBytes; }

private:
    size_t spent = 0;
};

#endif // KELVOR_CHECKER_FORMATS_EXPORTEDNAMEBUDGET_H
