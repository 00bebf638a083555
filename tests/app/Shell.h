// Runs a shell command for the window tests (xdotool, import, convert) and gives its output.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
// ended turns true; waits for one or the other, two minutes at most (a hang guard).
inline bool WindowLeavesBeforeTheEnd(const std::atomic<bool>& ended) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        if (Shell("xdotool search --onlyvisible --name '^Auto Update$' 2>/dev/null").empty()) {
            return !ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Whether a process runs `program`: a word of its command line names the program, by its path
// or, under Wine, by its Windows path (Z: and backslashes); both hold the program's own name
// and that of its folder. Linux: read from /proc.
inline bool ProgramRuns(const std::filesystem::path& program) {
    const std::string name = program.filename().string();
    const std::string folder = program.parent_path().filename().string();
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream in(process.path() / "cmdline", std::ios::binary);
        for (std::string word; std::getline(in, word, '\0');) {
            if (word.find(name) != std::string::npos && word.find(folder) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace UpdaterEndToEnd
