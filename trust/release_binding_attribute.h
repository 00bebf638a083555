#pragma once

#include <openssl/x509.h>

#include <functional>
#include <optional>

#include "trust/release_binding.h"

namespace Velmora::Trust {

// The binding among a signer's `count` signed attributes (`attributeAt(i)` gives each): there
// must be exactly one release binding attribute, holding exactly one value that decodes.
std::optional<ReleaseBinding> ReleaseBindingAmong(
    int count, const std::function<const X509_ATTRIBUTE*(int)>& attributeAt);

}  // namespace Velmora::Trust
