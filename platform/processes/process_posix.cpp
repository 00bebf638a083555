#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "platform/processes/command_line.h"
#include "platform/processes/process.h"

extern char** environ;

namespace Velmora::Platform {

namespace {

// `inherited` is a descriptor the child keeps open although it is marked close-on-exec here: the
// file to start when the executable is its /proc/self/fd path. On failure `error` holds the
// system's reason.
std::optional<pid_t> Spawn(const std::filesystem::path& executable, const std::string& commandLine,
                           short flags, int& error, int inherited = -1) {
    std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty()) words.push_back(executable.string());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    error = posix_spawnattr_init(&attributes);
    if (error != 0) return std::nullopt;
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawn_file_actions_t actions;
    error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        posix_spawnattr_destroy(&attributes);
        return std::nullopt;
    }
    // Duplicating a descriptor onto itself clears close-on-exec in the child only, so no other
    // program started meanwhile by another thread inherits it.
    error = inherited >= 0 ? posix_spawn_file_actions_adddup2(&actions, inherited, inherited) : 0;
    pid_t pid = 0;
    if (error == 0) {
        error = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::nullopt;
    return pid;
}

std::optional<int> WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace

std::optional<int> RunAndWait(const std::filesystem::path& executable,
                              const std::string& commandLine) {
    int error = 0;
    const std::optional<pid_t> pid = Spawn(executable, commandLine, 0, error);
    if (!pid) return std::nullopt;
    return WaitFor(*pid);
}

ProgramRun RunAndWait(const ReadOnlyFile& program, const std::string& commandLine) {
    ProgramRun run;
    if (!program.isOpen()) {
        run.error = program.openError();
        return run;
    }
    const int descriptor = static_cast<int>(program.nativeHandle());
    struct stat status {};
    if (fstat(descriptor, &status) != 0 ||
        ((status.st_mode & S_IXUSR) == 0 && fchmod(descriptor, status.st_mode | S_IXUSR) != 0)) {
        run.error = DescribeSystemError(static_cast<unsigned long>(errno));
        return run;
    }
    // Started through the open descriptor: the name may point elsewhere by now.
    const std::filesystem::path opened = "/proc/self/fd/" + std::to_string(descriptor);
    int error = 0;
    const std::optional<pid_t> pid = Spawn(opened, commandLine, 0, error, descriptor);
    if (!pid) {
        run.error = DescribeSystemError(static_cast<unsigned long>(error));
        return run;
    }
    run.exitCode = WaitFor(*pid);
    if (!run.exitCode) run.error = DescribeSystemError(static_cast<unsigned long>(errno));
    return run;
}

bool StartDetached(const std::filesystem::path& executable, const std::string& commandLine) {
    int error = 0;
    return Spawn(executable, commandLine, POSIX_SPAWN_SETSID, error).has_value();
}

}  // namespace Velmora::Platform
