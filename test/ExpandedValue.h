// Test support: one value put through the macro expansion of a configuration.
#ifndef EXPANDEDVALUE_H
#define EXPANDEDVALUE_H

#include <string>

#include "applauncher/CfgFile.h"

// `value` as the expansion with `macros` leaves it, taken as the one value of a property.
inline std::string expandedValue(const std::string& value, const CfgFile::Macros& macros) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {value});
    const CfgFile expanded = cfg.expandMacros(macros);
    return CfgFile::asString(*expanded.getProperties(SectionName::ArgOptions).begin());
}

#endif // EXPANDEDVALUE_H
