// The text rules of the os-release file that names a distribution: lines "NAME=value", the value
// plain or quoted the way a shell quotes it. Pure functions; the file is read by the platform's
// system description.
#pragma once

#include <string>
#include <string_view>

namespace platform::osrelease {

// The value of `name` in the text ("" when absent): surrounding double or single quotes removed,
// and inside double quotes (or unquoted) a backslash takes the character after it literally.
// Comments and lines without "=" are skipped; the last assignment of a name counts.
std::string Value(std::string_view text, std::string_view name);

} // namespace platform::osrelease
