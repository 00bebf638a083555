#pragma once

#include <cstdint>
#include <string>

namespace Velmora::UpdateManager {

// Packs a dotted version such as 1.2.3.4 into one comparable value, 16 bits per part from the
// top: 1.2 and 1.2.0.0 are equal, parts after the fourth are ignored. Returns 0, "no usable
// version", when there are fewer than two parts or one of the first four is not a decimal
// number up to 65535.
std::uint64_t ParseVersion(const std::string& text);

// Whether `text` is a version in the one form that names a release: two to four dotted parts,
// each a decimal number up to 65535 without leading zeros ("0" itself is one), so at most 23
// bytes. ParseVersion reads other texts too ("2.00", "2.0.0.0.5"): as the same value, so a
// server's text outside this form could pass for another release or grow a record without end.
bool IsCanonicalVersion(const std::string& text);

}  // namespace Velmora::UpdateManager
