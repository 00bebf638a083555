#pragma once

#include <chrono>
#include <optional>

namespace Velmora::UpdateManager {

// When a download that broke off (paused or interrupted) is started again, and when the update
// gives up on it: up to five restarts in a row, after waits of 0.5, 1, 2, 4 and 8 seconds, which
// together wait out an outage of the server of about 15 seconds. A download that gets beyond the
// furthest point it had reached starts the count again. The caller says what time it is, and
// starts the download itself when a restart is due; one thread.
class DownloadRestarts {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int maxDownloadRestarts = 5;

    // The download broke off at `progress`, a fraction of the whole. True when a restart is due
    // later (also when one was due already); false when the restarts are used up.
    bool Broke(double progress, Clock::time_point now);
    // True once for each restart that Broke scheduled, when its time has come.
    bool RestartDue(Clock::time_point now);
    // The download goes on as it should: the count starts again.
    void Reset() { downloadRetries = 0; }

private:
    int downloadRetries = 0;
    double furthest = 0.0;
    std::optional<Clock::time_point> restartDue;
};

}  // namespace Velmora::UpdateManager
