#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/system/registry.h"

namespace ScannerTests {

// Registry values that a test writes for the scanner to find, all gone again with the object.
// Windows keeps them in the system's registry (the values are deleted, and the keys the object
// made); POSIX writes them into the registry files of a Wine prefix of its own inside `folder`
// and points $WINEPREFIX there meanwhile.
class TestRegistry {
public:
    enum class Type { String, ExpandableString };

    explicit TestRegistry(const std::filesystem::path& folder);
    ~TestRegistry();
    TestRegistry(const TestRegistry&) = delete;
    TestRegistry& operator=(const TestRegistry&) = delete;

    // Sets the value `name` of root\subKey, a "\"-separated key as the 64-bit view shows it (a
    // 32-bit program's keys lie below Software\Wow6432Node). root is CurrentUser or
    // LocalMachine; the classes root is Software\Classes of both.
    void Set(Velmora::Platform::RegistryRoot root, const std::string& subKey,
             const std::string& name, const std::string& text, Type type = Type::String);

    // The text by which a registry value names `path`: a drive letter and backslashes, as an
    // installer writes it.
    static std::string PathText(const std::filesystem::path& path);

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace ScannerTests
