/*
 * Rebuilds the CLog singleton under chosen environment switches, feeds it text and takes the
 * resulting lines apart. CapturedLog sets the variables before it destroys the old log, so that
 * the next Instance() call builds one under them, and then registers itself as its listener.
 * WriteLine sends text through that log, OnLogLine collects the finished lines, and LineFields
 * splits one into fields.
 */
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/CLog.h"
#include "tests/support/Environment.h"

// Recreates the log under the given environment switches and collects its lines.
class CapturedLog : public LogListener {
public:
    CapturedLog(const char* levels, const char* file = nullptr) {
        Set("UPDATER_LOG", levels);
        Set("UPDATER_LOG_FILE", file);
        CLog::Destroy();
        CLog::Instance()->SetListener(this);
    }
    ~CapturedLog() override {
        // The log ends while this listener still exists, so it cannot call a destroyed object.
        CLog::Destroy();
        TestSupport::UnsetEnvironmentVariableForTest("UPDATER_LOG");
        TestSupport::UnsetEnvironmentVariableForTest("UPDATER_LOG_FILE");
    }

    void OnLogLine(const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }

    std::vector<std::string> Lines() {
        // Returns a copy made under the lock, so callers can walk it while other threads still
        // log.
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    bool HasLineWith(const std::string& text) {
        for (const std::string& line : Lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    static void Set(const char* name, const char* value) {
        if (value) {
            TestSupport::SetEnvironmentVariableForTest(name, value);
        } else {
            TestSupport::UnsetEnvironmentVariableForTest(name);
        }
    }

    std::mutex mutex;
    std::vector<std::string> lines;
};

// Writes text as CLog's macros do: only when the channel shows the level.
inline void WriteLine(int level, const std::string& channel, const std::string& text) {
    CLog* log = CLog::Instance();
    if (log->IsEnabled(level, channel)) {
        std::ostringstream message;
        message << text;
        log->Write(level, message, channel);
    }
}

// The five fields of a line split at " | ": time, thread, channel, level, message.
inline std::vector<std::string> LineFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Stops after four separators, so a message that itself holds " | " stays whole. A line with
    // fewer separators gives fewer fields; check the size before indexing.
    for (int i = 0; i < 4; ++i) {
        const std::size_t bar = line.find(" | ", start);
        if (bar == std::string::npos) break;
        fields.push_back(line.substr(start, bar - start));
        start = bar + 3;
    }
    fields.push_back(line.substr(start));
    return fields;
}
