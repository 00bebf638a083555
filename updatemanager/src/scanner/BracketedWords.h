#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Velmora::UpdateManager {

// Replaces every "<word>" of text, brackets included, by replacement(word). Each "<" pairs with
// the first ">" after it; a "<" without one ends the search. A word that replacement gives
// nothing for stays as written, and the search goes on after its ">"; an inserted text is never
// scanned again.
std::string ReplaceBracketedWords(
    const std::string& text,
    const std::function<std::optional<std::string>(const std::string& word)>& replacement);

}  // namespace Velmora::UpdateManager
