#pragma once

#include <string>
#include <vector>

namespace Velmora::Platform {

// Splits a command line the way Windows programs split theirs, so that a command line
// built the Windows way (each argument in double quotes) reaches a child as exactly the
// arguments Windows would hand it:
// - the first word, the program's path, ends at the first blank or tab, or when it begins
//   with a double quote, at the next double quote; backslashes are plain characters in it;
// - elsewhere blanks and tabs outside quotes separate words, 2n backslashes before a double
//   quote give n backslashes and the quote opens or closes a quoted part, 2n+1 backslashes
//   before a double quote give n backslashes and a literal quote, backslashes not followed
//   by a quote stay as they are, and a doubled quote inside a quoted part gives one literal
//   quote and ends the quoted part.
// Pure function, any thread. An empty or blank text gives no words.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged: in double quotes, with
// a backslash before each quote inside and the backslashes that precede a quote doubled.
// Pure function, any thread.
std::string QuoteArgument(const std::string& argument);

// This process's own arguments, element 0 being the program as it was started.
// Any thread. Empty when they cannot be read.
std::vector<std::string> ProcessArguments();

}  // namespace Velmora::Platform
