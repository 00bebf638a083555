/*
 * Walks a text once from left to right and lets a callback decide what each bracketed word
 * becomes; the path macros and the product fields both expand through it.
 */
#include "updatemanager/src/scanner/BracketedWords.h"

namespace Velmora::UpdateManager {

std::string ReplaceBracketedWords(
    const std::string& text,
    const std::function<std::optional<std::string>(const std::string& word)>& replacement) {
    std::string replaced = text;
    std::size_t open = replaced.find('<');
    while (open != std::string::npos) {
        // The word may itself hold a "<": in "a<b<c>" it is "b<c".
        const std::size_t close = replaced.find('>', open);
        if (close == std::string::npos) break;
        std::size_t next = close + 1;
        if (const auto inserted = replacement(replaced.substr(open + 1, close - open - 1))) {
            replaced.replace(open, close - open + 1, *inserted);
            // Going on behind the inserted text keeps a value that contains brackets from being
            // expanded again.
            next = open + inserted->size();
        }
        open = replaced.find('<', next);
    }
    return replaced;
}

}  // namespace Velmora::UpdateManager
