// The process's product runtime: started once when the process starts, released at its end.
//
// StartRuntime runs on the user-interface thread before any other thread exists; afterwards any
// thread may ask for the runtime. The runtime lives until the last ReleaseRuntime.
#pragma once

#include <cstdint>

class QuarnRuntime;

// Whether a missing runtime is a fault of the caller (an assertion box) or expected.
enum class RuntimePresence { MayBeMissing, MustExist };

// The first call creates the settings-file cache and the runtime with the source flags (the setup
// gives QuarnRuntime::kSourceCurrentKey) and initialises it; every call counts a user.
void StartRuntime(std::uint32_t sourceFlags);
// Counts a user off; the last one releases the settings-file cache and the runtime. One call more
// than StartRuntime shows an assertion box and does nothing else.
void ReleaseRuntime();
// Creates the runtime when there is none (after an assertion box if it must exist) and initialises
// it; false when it cannot be created.
[[nodiscard]] bool EnsureRuntime(RuntimePresence presence, std::uint32_t sourceFlags);
// The runtime, created when missing as EnsureRuntime(MustExist, kSourceCurrentKey) does; null when
// it cannot be created.
QuarnRuntime* GetRuntime();
// The runtime if one exists, without creating it.
QuarnRuntime* CurrentRuntime();

// The runtime's language, 'D' without a runtime.
char GetRuntimeLanguage();
// The runtime's installation source, 0 without a runtime.
std::uint32_t GetRuntimeInstallationSource();
