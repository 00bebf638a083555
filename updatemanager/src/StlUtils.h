#pragma once

#include <string>
#include <vector>

namespace stlutils {

// The texts with the separator between each two of them; empty for no texts.
inline std::string join(const std::vector<std::string>& texts, const std::string& separator) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += texts[i];
    }
    return joined;
}

}  // namespace stlutils
