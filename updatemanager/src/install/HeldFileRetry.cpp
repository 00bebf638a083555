/*
 * Repeats a file operation while another program holds the file, for a limited total time. Retry
 * runs the step and asks WaitBeforeRetry after each failure; callers with a loop of their own ask
 * it directly. Both share the waiting time used so far, which is not reset between files.
 */
#include "updatemanager/src/install/HeldFileRetry.h"

#include <algorithm>
#include <string>
#include <thread>

#include "foundation/CLog.h"
#include "updatemanager/src/download/FileChecks.h"

namespace Velmora::UpdateManager {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds waitLimit{30000};
constexpr milliseconds longestWait{5000};

std::string Seconds(milliseconds duration) {
    // Rounds to the nearest tenth: 3750 ms gives 38 tenths, "3.8 s".
    const auto tenths = (duration.count() + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

std::string Reason(const Platform::SystemError& error) {
    return "error " + std::to_string(error.code) + ": " + error.text;
}

}  // namespace

bool HeldFileRetry::WaitBeforeRetry(const std::filesystem::path& file,
                                    const Platform::SystemError& error) {
    if (!Platform::IsHeldByAnotherProgram(error)) return false;
    if (waited >= waitLimit) {
        CLog::Instance()->Log(4,
                              QuotedPath(file) + " is still held by another program after " +
                                  Seconds(waited) + " (" + Reason(error) + ")",
                              "install");
        return false;
    }
    // Cut to the time left: the waits run 0.1, 0.2, 0.4, 0.8, 1.6, 3.2, then four of 5 s, which
    // makes 26.3 s, so the eleventh is 3.7 s and ends at exactly 30 s.
    const milliseconds wait = std::min(nextWait, waitLimit - waited);
    CLog::Instance()->Log(3,
                          QuotedPath(file) + " is held by another program (" + Reason(error) +
                              "); trying again in " + Seconds(wait),
                          "install");
    std::this_thread::sleep_for(wait);
    waited += wait;
    nextWait = std::min(nextWait * 2, longestWait);
    return true;
}

std::optional<Platform::SystemError> HeldFileRetry::Retry(
    const std::filesystem::path& file,
    const std::function<std::optional<Platform::SystemError>()>& step) {
    std::optional<Platform::SystemError> failure;
    do {
        failure = step();
    } while (failure && WaitBeforeRetry(file, *failure));
    return failure;
}

}  // namespace Velmora::UpdateManager
