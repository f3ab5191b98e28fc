// The command-line rules of Windows: how one command-line text splits into arguments, and how
// arguments are written into one. They are the same on every platform: programs started here get
// their parameters split by them, and the program's own arguments are written back by them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line into arguments by the rules of the Windows C runtime: blanks and tabs
// separate arguments, double quotes group, 2n backslashes before a quote give n backslashes and a
// grouping quote, 2n+1 backslashes give n backslashes and a literal quote, backslashes not followed
// by a quote are literal, and "" inside a quoted part gives a literal quote.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The inverse: quotes an argument as needed so that SplitCommandLine gives it back unchanged, the
// way a user types it. An option "/NAME:value" or a property "NAME=value" keeps its name outside
// the quotes and has only its value quoted ("/URL:"a b"", "DATADIR="/x y""), with a quote in the
// value written as "", so the attribute reader finds the name and reads the whole value. Any other
// argument is quoted whole, a quote in it written as \".
std::string QuoteArgument(std::string_view argument);
// A value always in quotes, for "NAME=" + QuoteValue(value) or a quoted path: a quote in it is
// written as "", and backslashes before a quote or before the closing quote are doubled, so
// SplitCommandLine gives the value back whatever it holds (a trailing backslash, quotes, blanks).
std::string QuoteValue(std::string_view value);
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// The end (one past the last character) of the argument that `position` lies in, by the rules of
// SplitCommandLine: the first blank or tab outside quotes from there on, or the end of the text. A
// position between arguments (or past the end) is given back unchanged.
std::size_t ArgumentEnd(std::string_view commandLine, std::size_t position);

} // namespace platform
