#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "foundation/CSingleton.h"

// Receives every formatted line, line end included, whatever the output switches say.
class LogListener {
public:
    virtual ~LogListener() = default;
    virtual void OnLogLine(const std::string& line) = 0;
};

// The process-wide log: leveled lines on free-form channels.
// Levels: 0 debug, 1 info, 2 notice, 3 warning, 4 error, 5 except, 6 assert.
//
// Output is off unless the environment switches it on when the log is created:
//   UPDATER_LOG=channel=level[,channel=level...]  console lines from those lowest levels on
//                                                  ("all" names every other channel), with
//                                                  colours when standard output is a terminal
//   UPDATER_LOG_FILE=path                          the same lines appended to that file
//
// Callers test IsEnabled before they compose a message. Every operation may be called from
// any thread.
class CLog : public CSingleton<CLog> {
public:
    CLog();
    ~CLog() override;

    // Whether a line of this level on this channel would be written. A channel met for the
    // first time is entered with the level configured for it, or warning.
    bool IsEnabled(int level, const std::string& channel);

    // Formats the message's text into one line and writes it to every output that is on.
    void Write(int level, const std::ostringstream& message, const std::string& channel);

    // IsEnabled, then Write; returns what IsEnabled said.
    bool Log(int level, const std::string& message, const std::string& channel);

    // The lowest level of every channel met so far.
    std::map<std::string, int> ChannelLevels();

    // Not owned; null removes it.
    void SetListener(LogListener* newListener);

private:
    std::string FormatLine(int level, const std::string& message, const std::string& channel) const;

    LogListener* listener = nullptr;
    std::map<std::string, int> channelLevels;
    std::ofstream logFile;
    bool consoleOutput = false;
    bool colouredOutput = false;  // standard output is a terminal
    bool otherOutput = false;     // the log file
    int unconfiguredLevel = 3;
    std::int64_t startTicks = 0;
    std::mutex mutex;
};

void LogInfo(const std::string& channel, const std::string& message);
void LogNotice(const std::string& channel, const std::string& message);
void LogError(const std::string& channel, const std::string& message);
