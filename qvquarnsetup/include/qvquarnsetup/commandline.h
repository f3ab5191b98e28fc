// The setup's own command-line options, read into the run record before the worker starts.
#pragma once

#include <string>

struct SetupContext;

// Reads "/URL:", "/OFFLINE:", "/JUSTUPDATEMSI:", "/LOGLEVEL:", "/NORTF:", "/REPAIR:" and
// "/UNINSTALL:" (names without regard to case, found anywhere in the text), cuts each option found
// out of the text, and stores what is left in `context.commandLine` for the installer. Flag
// options count only with the value "1"; "/LOGLEVEL:" sets the log's override level.
void ParseCommandLine(SetupContext& context, std::string commandLine);
