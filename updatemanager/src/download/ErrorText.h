#pragma once

#include <Poco/Exception.h>

#include <exception>
#include <string>

namespace Velmora::UpdateManager {

// The text a log line gives for an error: the network library's errors name their class only
// in what(), so their display text, which carries the message, is used instead.
inline std::string ErrorText(const std::exception& error) {
    if (const auto* pocoError = dynamic_cast<const ::Poco::Exception*>(&error)) {
        return pocoError->displayText();
    }
    return error.what();
}

}  // namespace Velmora::UpdateManager
