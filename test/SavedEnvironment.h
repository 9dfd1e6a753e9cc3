// Test support: environment variables of the test process changed for a while and put back.
#ifndef SAVEDENVIRONMENT_H
#define SAVEDENVIRONMENT_H

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Restores the given environment variables to what they were when it was made.
class SavedEnvironment {
public:
    explicit SavedEnvironment(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            saved.emplace_back(name, get(name));
        }
    }
    ~SavedEnvironment() {
        for (const auto& [name, value] : saved) {
            set(name, value);
        }
    }
    // The variable's value in the test process, nullopt when it is unset.
    static std::optional<std::string> get(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

#endif // SAVEDENVIRONMENT_H
