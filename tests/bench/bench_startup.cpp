// Measures how long a window program takes from its start until its window shows.
// Usage: bench_startup RUNS PROGRAM [ARGUMENT ...]   (run under an X display)
// Each run starts PROGRAM with its arguments, an argument "SERVER" replaced by the URL of a local
// resources server whose release download never ends (so the updater's window stays), waits until
// a visible window titled "Auto Update" appears, notes the time and kills the program's process
// group. Prints the median in seconds; exits 1 when a window does not show within a minute.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LocalServer.h"

namespace {

using Clock = std::chrono::steady_clock;

bool WindowShows() {
    FILE* pipe = popen("xdotool search --onlyvisible --name '^Auto Update$' 2>/dev/null", "r");
    if (pipe == nullptr) return false;
    char buffer[64];
    const bool found = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    pclose(pipe);
    return found;
}

// Seconds from the start to the window, or a negative number when none showed.
double TimeToWindow(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    double seconds = -1;
    while (Clock::now() - start < std::chrono::minutes(1)) {
        if (WindowShows()) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The next run must not find this run's window.
    while (WindowShows()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return seconds;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " RUNS PROGRAM [ARGUMENT ...]\n";
        return 1;
    }
    TestSupport::LocalServer server;
    TestSupport::Behaviour stalled;
    stalled.stall = std::chrono::minutes(10);
    server.Serve("/files/setup.exe", std::string(100000, 'x'), stalled);
    server.Serve("/api/resources/soft/BENCH/windows/latest",
                 R"({"resources": [{"product_sku": "BENCH", "version": "2.0", "permalink": ")" +
                     server.Url("/files/setup.exe") +
                     R"(", "resources_site_link": "http://127.0.0.1/", "size": "100000", )"
                     R"("checksum": "00000000000000000000000000000000"}]})");

    std::vector<std::string> arguments(argv + 2, argv + argc);
    std::replace(arguments.begin(), arguments.end(), std::string("SERVER"), server.Url(""));
    std::vector<double> times;
    for (int run = std::atoi(argv[1]); run > 0; --run) {
        const double seconds = TimeToWindow(arguments);
        if (seconds < 0) {
            std::cerr << "no window showed: " << argv[2] << "\n";
            return 1;
        }
        times.push_back(seconds);
    }
    std::sort(times.begin(), times.end());
    std::cout << times[(times.size() - 1) / 2] << std::endl;
    return 0;
}
