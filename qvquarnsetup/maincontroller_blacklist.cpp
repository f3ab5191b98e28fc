// Whether the running Windows version is one the current package refuses.
#include <string>

#include "qvaux/kolvlibsystemos_identification.h"
#include "qvaux/kolvlibsystemregistry.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup/maincontroller.h"
#include "runtime/quarnruntime.h"

namespace {

constexpr std::string_view kSource = "maincontroller";
// Lets support test the refusal on a machine that is not refused itself.
constexpr std::string_view kVersionOverrideValue = "NusWindowsVersionOverride";

} // namespace

bool MainController::WindowsVersionIsBlacklisted(const std::string& blacklist) {
    std::string key;
    std::string displayName;
    CKOLVLib::System::Os::GetWindowsVersionKey(&key, &displayName);
    const std::string override = CKOLVLib::System::Registry::ReadString(
        platform::registry::RootKey::LocalMachine, QuarnRuntime::kCurrentRootKey,
        kVersionOverrideValue);
    if (!override.empty()) {
        key = override;
    }
    // The list carries ";" at both ends, so every entry is matched whole.
    if (key.empty() || blacklist.find(";" + key + ";") == std::string::npos) {
        return false;
    }
    QVLOG(QVLOG_INFO, kSource, "Found " + displayName + " (" + key + ") on blacklist");
    return true;
}
