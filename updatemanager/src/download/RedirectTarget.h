#pragma once

#include <optional>
#include <string>

namespace Velmora::UpdateManager {

// The absolute URL a redirect's Location names, resolved against the URL that was asked for
// ("http://" or "https://", as the downloader writes it). Resolved on the text as written, so
// that escapes such as "%3B" stay escapes; the fragment is dropped. Nothing for a Location that
// is empty, holds blanks or controls, or names a scheme other than http and https.
std::optional<std::string> ResolveRedirectTarget(const std::string& base,
                                                 const std::string& location);

}  // namespace Velmora::UpdateManager
