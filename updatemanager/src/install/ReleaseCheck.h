#pragma once

#include <string>

#include "platform/code_signature.h"
#include "platform/release_binding.h"

namespace Velmora::UpdateManager {

// Whether `bound` names the release `expected`: the same product exactly, and a version equal to
// the expected one, compared as versions (ParseVersion: 2.0 is 2.0.0) when the expected one is a
// version, as text otherwise (a component's hash).
bool IsSameRelease(const Platform::ReleaseBinding& bound, const Platform::ReleaseBinding& expected);

// Whether a verified file is bound to the release it is run or unpacked as (IsSameRelease). So an
// answer cannot pass off the publisher's older installer as a newer one, or one product's
// installer as another's. A refusal is logged with both releases.
bool IsBoundTo(const Platform::SignedFile& file, const Platform::ReleaseBinding& expected);

}  // namespace Velmora::UpdateManager
