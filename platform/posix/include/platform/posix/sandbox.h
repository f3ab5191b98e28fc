// The sandbox root: where this platform keeps the emulated machine.
//
// Every machine-wide location lives below one folder, $QUARN_ROOT (default: $XDG_DATA_HOME/quarn,
// that is ~/.local/share/quarn), so tests, the demo and a real installation never touch each other:
//   registry/         the hive files
//   ProgramData/      common application data
//   Temp/             temporary folder
//   Windows/          the system folder (Windows/Installer/: the installer's package cache)
//   Program Files/    programs
//   Users/<account>/  the user's profile (AppData/Roaming, AppData/Local, Documents, Desktop)
// Folder texts end with kPathSeparator.
#pragma once

#include <string>

namespace platform {

// The sandbox root, read from the environment at every call; ends with the separator.
std::string SandboxRoot();

} // namespace platform
