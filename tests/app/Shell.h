// Runs a shell command for the window tests (xdotool, import, convert) and gives its output.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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

// Whether the updater's window leaves the screen while the program still runs, that is before
// ended turns true; waits for one or the other.
inline bool WindowLeavesBeforeTheEnd(const std::atomic<bool>& ended) {
    while (!ended) {
        if (Shell("xdotool search --onlyvisible --name '^Auto Update$' 2>/dev/null").empty()) {
            return !ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace UpdaterEndToEnd
