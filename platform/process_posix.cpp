/*
 * Starts programs with posix_spawn and either waits for the exit code or leaves the child running
 * in its own session. Both ways go through Spawn, which builds the argument array and returns the
 * pid.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"

extern char** environ;

namespace Velmora::Platform {

namespace {

std::optional<pid_t> Spawn(const std::filesystem::path& executable, const std::string& commandLine,
                           short flags) {
    std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty()) words.push_back(executable.string());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, which must stay unchanged until posix_spawn
    // returns.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return std::nullopt;
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, executable.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<int> RunAndWait(const std::filesystem::path& executable,
                              const std::string& commandLine) {
    const std::optional<pid_t> pid = Spawn(executable, commandLine, 0);
    if (!pid) return std::nullopt;
    int status = 0;
    // A signal handler can interrupt the wait while the child still runs, so EINTR means wait
    // again.
    while (waitpid(*pid, &status, 0) == -1) {
        if (errno != EINTR) return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Stopped children are not reported without WUNTRACED, so this one was ended by a signal:
    // SIGKILL (9) gives 137.
    return 128 + WTERMSIG(status);
}

bool StartDetached(const std::filesystem::path& executable, const std::string& commandLine) {
    return Spawn(executable, commandLine, POSIX_SPAWN_SETSID).has_value();
}

}  // namespace Velmora::Platform
