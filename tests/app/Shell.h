// Runs a shell command for the window tests (xdotool, import, convert) and gives its output.
#pragma once

#include <cstdio>
#include <string>

namespace UpdaterEndToEnd {

// Standard output without its final line breaks; empty when the command cannot start.
inline std::string Shell(const std::string& commandLine) {
    std::string output;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

}  // namespace UpdaterEndToEnd
