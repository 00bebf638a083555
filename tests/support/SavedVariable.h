/*
 * The constructor copies the variable's value or notes that it was unset, and the destructor
 * restores that state, whatever the test did in between.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace TestSupport {

// Keeps an environment variable as it was before the test.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name(name) {
        const char* value = std::getenv(name);
        if (value != nullptr) saved = value;
    }
    ~SavedVariable() {
        if (saved) {
            setenv(name, saved->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* name;
    std::optional<std::string> saved;
};

}  // namespace TestSupport
