// The raw message of the KelvorError that an action throws, for tests of exact error texts.
#ifndef RAWMESSAGE_H
#define RAWMESSAGE_H

#include <string>

#include "common/ErrorHandling.h"

// "(no exception)" when the action returns normally; other exceptions pass through.
template <class Action>
std::string rawMessageOf(Action action) {
    try {
        action();
    } catch (const KelvorError<std::runtime_error>& e) {
        return e.rawMessage();
    }
    return "(no exception)";
}

#endif // RAWMESSAGE_H
