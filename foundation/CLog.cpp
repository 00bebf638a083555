/*
 * Filters log lines by channel level and sends the formatted ones to the console, a file and a
 * listener. The constructor reads the output switches from the environment; afterwards IsEnabled
 * decides from them and the channel levels. Write sends without asking again, so a caller that
 * does not go through Log must call IsEnabled itself. One mutex guards the levels, the outputs and
 * the listener.
 */
#include "foundation/CLog.h"

#include <iomanip>
#include <iostream>

#include "foundation/LogSettings.h"
#include "foundation/Ticks.h"
#include "platform/desktop/terminal.h"
#include "platform/processes/thread_id.h"
#include "platform/system/environment.h"
#include "platform/text/utf8_path.h"

namespace {

const char* const escape = "\x1b";

// Set and not empty.
std::optional<std::string> Environment(const std::string& name) {
    std::optional<std::string> value = Velmora::Platform::EnvironmentVariable(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

// CSingleton::Instance holds its lock while this runs, so complaints go to std::cerr: asking for
// the log's instance here would lock that mutex twice.
CLog::CLog() {
    std::cout.clear();
    if (const std::optional<std::string> levelsText = Environment("UPDATER_LOG")) {
        if (const std::optional<LogLevels> levels = ParseLogLevels(*levelsText)) {
            channelLevels = levels->channels;
            unconfiguredLevel = levels->otherChannels;
            consoleOutput = true;
            // Colour codes are for a person; a pipe or a file gets the plain lines.
            colouredOutput = Velmora::Platform::StandardOutputIsTerminal();
        } else {
            std::cerr << "UPDATER_LOG ignored: \"" << *levelsText
                      << "\" is not a list of channel=level (levels: debug, info, notice, "
                         "warning, error, except, assert; channel \"all\" for every other)\n";
        }
    }
    if (const std::optional<std::string> path = Environment("UPDATER_LOG_FILE")) {
        logFile.open(Velmora::Platform::PathFromUtf8(*path), std::ios::app);
        if (logFile) {
            otherOutput = true;
        } else {
            std::cerr << "UPDATER_LOG_FILE ignored: cannot open \"" << *path << "\" for writing\n";
        }
    }
    startTicks = Velmora::NowTicks();
}

CLog::~CLog() = default;

bool CLog::IsEnabled(int level, const std::string& channel) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!consoleOutput && !otherOutput) return false;
    const auto known = channelLevels.find(channel);
    if (known != channelLevels.end()) return known->second <= level;
    // With the default level 3, a first notice (2) enters the channel at 3 and is refused, while a
    // first error (4) passes. With both outputs off, the channel is not entered.
    channelLevels.emplace(channel, unconfiguredLevel);
    return level >= unconfiguredLevel;
}

std::string CLog::FormatLine(int level, const std::string& message,
                             const std::string& channel) const {
    std::ostringstream line;
    // Dividing by 10000 turns ticks into milliseconds: 25000 ticks after the start print as 2. The
    // widths are minimums, so a longer channel name shifts the columns and is not cut.
    line << std::left << "[LOG] " << std::setw(6) << (Velmora::NowTicks() - startTicks) / 10000
         << " | " << std::setw(5) << Velmora::Platform::CurrentThreadId() << " | " << std::setw(15)
         << channel << " | " << std::setw(6) << LogLevelName(level) << " | " << message << "\n";
    return line.str();
}

void CLog::Write(int level, const std::ostringstream& message, const std::string& channel) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string line = FormatLine(level, message.str(), channel);
    if (consoleOutput) {
        if (colouredOutput) {
            if (level == 3) std::cout << escape << "[1;33m";
            if (level == 4) std::cout << escape << "[1;31m";
        }
        std::cout << line;
        if (colouredOutput) std::cout << escape << "[0m";
        std::cout << std::flush;
        // A failed write leaves an error state that would silence later lines, so it is reset for
        // the next one.
        std::cout.clear();
    }
    if (otherOutput) logFile << line << std::flush;
    // The mutex is still held, so OnLogLine must not call back into the log: the same thread would
    // lock it twice.
    if (listener != nullptr) listener->OnLogLine(line);
}

bool CLog::Log(int level, const std::string& message, const std::string& channel) {
    if (!IsEnabled(level, channel)) return false;
    std::ostringstream stream;
    stream << message;
    Write(level, stream, channel);
    return true;
}

std::map<std::string, int> CLog::ChannelLevels() {
    std::lock_guard<std::mutex> lock(mutex);
    return channelLevels;
}

// Waits for a line being written, so once this returns the previous listener gets no more calls.
void CLog::SetListener(LogListener* newListener) {
    std::lock_guard<std::mutex> lock(mutex);
    listener = newListener;
}

void LogInfo(const std::string& channel, const std::string& message) {
    CLog::Instance()->Log(1, message, channel);
}

void LogNotice(const std::string& channel, const std::string& message) {
    CLog::Instance()->Log(2, message, channel);
}

void LogError(const std::string& channel, const std::string& message) {
    CLog::Instance()->Log(4, message, channel);
}
