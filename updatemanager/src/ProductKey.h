#pragma once

#include <string>
#include <tuple>

namespace Velmora::UpdateManager {

// Names one product everywhere in the engine: its SKU (or decimal product id) and its type.
struct ProductKey {
    std::string id;
    std::string type = "soft";
};

// By id, then by type, byte by byte: the product table is ordered this way.
inline bool operator<(const ProductKey& left, const ProductKey& right) {
    return std::tie(left.id, left.type) < std::tie(right.id, right.type);
}

inline bool operator==(const ProductKey& left, const ProductKey& right) {
    return left.id == right.id && left.type == right.type;
}

}  // namespace Velmora::UpdateManager
