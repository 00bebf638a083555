/*
 * Turns a text of channel=level parts into numeric levels, and levels back into names, both
 * through one table. Parsing gives up on the whole text at the first bad part.
 */
#include "foundation/LogSettings.h"

#include <array>
#include <sstream>

namespace {

// The position in the table is the level number, so the order must not change.
const std::array<const char*, 7> levelNames = {"debug", "info",   "notice", "warning",
                                               "error", "except", "assert"};

std::optional<int> LevelFromName(const std::string& name) {
    for (std::size_t level = 0; level < levelNames.size(); ++level) {
        if (name == levelNames[level]) return static_cast<int>(level);
    }
    return std::nullopt;
}

}  // namespace

std::optional<LogLevels> ParseLogLevels(const std::string& text) {
    LogLevels levels;
    std::istringstream parts(text);
    std::string part;
    // Stays false for an empty text, which also keeps text.back() below from being called on it.
    bool any = false;
    while (std::getline(parts, part, ',')) {
        const std::size_t equals = part.find('=');
        if (equals == std::string::npos || equals == 0) return std::nullopt;
        const std::optional<int> level = LevelFromName(part.substr(equals + 1));
        if (!level) return std::nullopt;
        const std::string channel = part.substr(0, equals);
        if (channel == "all") {
            levels.otherChannels = *level;
        } else {
            // A channel named twice keeps its last level; "web=info,all=debug" gives web 1 and
            // otherChannels 0.
            levels.channels[channel] = *level;
        }
        any = true;
    }
    // getline drops a trailing empty part; "a=debug," is as malformed as ",a=debug".
    if (!any || text.back() == ',') return std::nullopt;
    return levels;
}

std::string LogLevelName(int level) {
    if (level >= 0 && level < static_cast<int>(levelNames.size())) return levelNames[level];
    return std::to_string(level);
}
