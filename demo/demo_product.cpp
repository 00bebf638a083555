// The product the Windows demo brings up to date: it reads its version from the file VERSION
// beside itself and appends "Demo Product <version> started with: <arguments>" to started.log
// there, so the demo can show how the updater started it again.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/processes/command_line.h"
#include "platform/processes/module.h"
#include "platform/text/utf8_path.h"

int main() {
    const std::filesystem::path folder =
        Velmora::Platform::PathFromUtf8(Velmora::Platform::ModuleFileName()).parent_path();
    std::string version;
    std::getline(std::ifstream(folder / "VERSION"), version);
    std::string line = "Demo Product " + version + " started with:";
    const std::vector<std::string> arguments = Velmora::Platform::ProcessArguments();
    for (std::size_t i = 1; i < arguments.size(); ++i) line += " " + arguments[i];
    line += "\n";
    // Started detached it has no console; the log is what counts.
    std::cout << line << std::flush;
    std::ofstream log(folder / "started.log", std::ios::app | std::ios::binary);
    log << line;
    return log.good() ? 0 : 1;
}
