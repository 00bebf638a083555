#pragma once

#include <string>

#include "trust/release_binding.h"
#include "trust/signed_file.h"

namespace Velmora::UpdateManager {

// Whether `bound` names the release `expected`: the same product exactly, and the same version.
// When the expected version reads as one (ParseVersion), both must be in the one form of a
// version (IsCanonicalVersion) and equal as versions (2.0 is 2.0.0); otherwise (a component's
// hash) the texts must be equal.
bool IsSameRelease(const Trust::ReleaseBinding& bound, const Trust::ReleaseBinding& expected);

// Whether a verified file is bound to the release it is run or unpacked as (IsSameRelease). So an
// answer cannot pass off the publisher's older installer as a newer one, or one product's
// installer as another's. A refusal is logged with both releases.
bool IsBoundTo(const Trust::SignedFile& file, const Trust::ReleaseBinding& expected);

}  // namespace Velmora::UpdateManager
