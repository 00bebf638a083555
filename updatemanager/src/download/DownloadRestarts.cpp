#include "updatemanager/src/download/DownloadRestarts.h"

namespace Velmora::UpdateManager {

namespace {

// Each restart waits twice as long as the one before, from half a second.
std::chrono::milliseconds RestartWait(int restart) {
    return std::chrono::milliseconds(500) * (1 << (restart - 1));
}

}  // namespace

bool DownloadRestarts::Broke(double progress, Clock::time_point now) {
    if (restartDue) return true;
    if (progress > furthest) {
        furthest = progress;
        downloadRetries = 0;
    }
    if (downloadRetries >= maxDownloadRestarts) return false;
    ++downloadRetries;
    restartDue = now + RestartWait(downloadRetries);
    return true;
}

bool DownloadRestarts::RestartDue(Clock::time_point now) {
    if (!restartDue || now < *restartDue) return false;
    restartDue.reset();
    return true;
}

}  // namespace Velmora::UpdateManager
