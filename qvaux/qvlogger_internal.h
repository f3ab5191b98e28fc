// What the logger and the log writer share beyond the public interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace qvlog_internal {

inline constexpr std::string_view kRootKey = "SOFTWARE\\Velmora\\QuarnV4";
inline constexpr std::string_view kLoggingKey = "SOFTWARE\\Velmora\\QuarnV4\\Settings\\Logging";
// The default a string read returns for a value that does not exist.
inline constexpr std::string_view kMissingValue = "_default_value_for_missing_key_";
// Stands for the current date in the information block until the block starts a file.
inline constexpr std::string_view kDatePlaceholder = "$QVH_DT_PLACEHOLDER$";

// The running program's file name without folder, cut before its first "."; "Quarn" when unknown.
std::string ProgramName();
// "2024-03-05".
std::string DateText(const platform::LocalTime& time);
// A local date and time as seconds on a plain calendar count (no time zone, no daylight saving),
// so "now minus n days" is the same clock time n calendar days earlier.
std::int64_t CalendarSeconds(const platform::LocalTime& time);

// Whether QvLibraryCleanup has started.
bool LibraryCleanupStarted();

} // namespace qvlog_internal
