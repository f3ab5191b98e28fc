// The information block that starts every log file: date, process, program, machine, user,
// parameters and, at the detailed levels, the environment.
#pragma once

#include <string>

#include "platform/time.h"

// The information block of a new log file (lines ending with "\r\n"; the first one holds the
// placeholder "$QVH_DT_PLACEHOLDER$" for the current date). `creationTime` is the writer's.
std::string QvLogBuildInformationBlock(const platform::LocalTime& creationTime);
