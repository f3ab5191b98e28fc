/*
 * Writes each log line to standard error and, when a path was given, appends it to the log file
 * with a local time and process id stamp. Any text set as the secret is masked in both outputs.
 */
#include "quarnmsiexec/installlog.h"

#include <cstdio>
#include <iostream>

#include "platform/process.h"
#include "platform/time.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/textutil.h"

namespace quarnmsiexec {

InstallLog::InstallLog(std::string path) : path_(std::move(path)) {}

void InstallLog::Line(const std::string& text) {
    const platform::LocalTime now = platform::GetLocalTime();
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d.%03d [%u] ",
                  static_cast<int>(now.year), static_cast<int>(now.month),
                  static_cast<int>(now.day), static_cast<int>(now.hour),
                  static_cast<int>(now.minute), static_cast<int>(now.second),
                  static_cast<int>(now.millisecond), platform::CurrentProcessId());
    std::string shown = text;
    // Each occurrence of the secret becomes as many asterisks as it has characters, so the line
    // keeps its length; an empty secret masks nothing.
    if (!secret_.empty()) {
        textutil::ReplaceAll(shown, secret_, std::string(secret_.size(), '*'));
    }
    const std::string line = std::string(stamp) + shown + "\n";
    // Standard error gets the masked text with a prefix but without the stamp.
    std::cerr << "quarn-msiexec: " << shown << std::endl;
    if (!path_.empty()) {
        // The log is a help, never a reason to fail an installation.
        (void)CKOLVLib::Utilities::Files::WriteTextFile(
            path_, line, CKOLVLib::Utilities::Files::WriteMode::Append);
    }
}

} // namespace quarnmsiexec
