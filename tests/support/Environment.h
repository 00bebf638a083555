#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/system/environment.h"

// What tests need from the process they run in, the same way on every system. Names and values
// are UTF-8. Changes to the environment are seen by this process and by the children it starts.
namespace TestSupport {

void SetEnvironmentVariableForTest(const std::string& name, const std::string& value);
void UnsetEnvironmentVariableForTest(const std::string& name);
// Nothing when the variable is not set.
inline std::optional<std::string> EnvironmentVariableForTest(const std::string& name) {
    return Velmora::Platform::EnvironmentVariable(name);
}

// This process's number as the system shows it.
unsigned long CurrentProcessId();

// The file this test program was started from.
std::filesystem::path ThisProgramPath();

// Keeps an environment variable as it was before the test.
class SavedEnvironmentVariable {
public:
    explicit SavedEnvironmentVariable(std::string name)
        : name_(std::move(name)), saved_(EnvironmentVariableForTest(name_)) {}
    ~SavedEnvironmentVariable() {
        if (saved_) {
            SetEnvironmentVariableForTest(name_, *saved_);
        } else {
            UnsetEnvironmentVariableForTest(name_);
        }
    }
    SavedEnvironmentVariable(const SavedEnvironmentVariable&) = delete;
    SavedEnvironmentVariable& operator=(const SavedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace TestSupport
