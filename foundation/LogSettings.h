#pragma once

#include <map>
#include <optional>
#include <string>

// The lowest level shown per channel, as read from a text such as
// "update_manager=debug,web=info" or "all=debug". "all" sets the level of every channel not
// named; levels are the names of the log's levels ("debug" to "assert").
struct LogLevels {
    std::map<std::string, int> channels;
    int otherChannels = 3;
};

// Nothing when the text is malformed: an empty part, a missing "=", an empty channel or an
// unknown level name.
std::optional<LogLevels> ParseLogLevels(const std::string& text);

// "debug", "info", ... "assert" for the levels 0 to 6; the number itself for any other.
std::string LogLevelName(int level);
