// The legal agreement, asked once per agreement version and Windows user.
#include <span>
#include <string>

#include "platform/resources.h"
#include "qvaux/readattribute.h"
#include "qvaux/textutil.h"
#include "qvquarnsetup/maincontroller.h"
#include "runtime/quarnruntime.h"

namespace {

constexpr std::string_view kConfirmedVersionSetting = "Setup\\ConfirmedAgreementVersion";
// The program carries the agreement version as the text of this resource.
constexpr std::string_view kAgreementResourceType = "BINARY";
constexpr int kAgreementResourceId = 145;

// The version of the agreement the program carries; 0 when it carries none.
std::uint32_t AgreementVersion() {
    std::span<const std::uint8_t> data;
    if (!platform::LookupResource(kAgreementResourceType, kAgreementResourceId, &data) ||
        data.empty()) {
        return 0;
    }
    const std::string text(data.begin(), data.end());
    return static_cast<std::uint32_t>(textutil::DecimalValue(text));
}

} // namespace

bool MainController::ConfirmLegals() {
    // An administrator who passes the data directory installs for others and is not asked.
    if (!ReadAttribute(std::string_view(context_.commandLine), "DATADIR=", {}).empty()) {
        return true;
    }
    if (context_.offline || context_.justUpdateMsi ||
        context_.uninstallMode != UninstallMode::eUninstallNone) {
        return true;
    }
    const std::uint32_t version = AgreementVersion();
    if (version == 0) {
        return true;
    }
    const std::uint32_t confirmed = runtime_->ReadUserSettingDword(kConfirmedVersionSetting, 0);
    if (confirmed >= version) {
        return true;
    }
    // An installation from before agreements were recorded counts as agreed.
    if (confirmed == 0 && runtime_->GetInstallationSource() == QuarnRuntime::kSourceCurrentKey) {
        runtime_->WriteUserSettingDword(kConfirmedVersionSetting, version);
        return true;
    }

    ui_.UpdateTextAndProgress({}, {}, UiInterface::ProgressHidden);
    SetState(ControllerState::eRequestingLegalsConfirmation);
    switch (legals_.ConfirmLegals(context_)) {
    case LegalsAnswer::eAccepted:
        runtime_->WriteUserSettingDword(kConfirmedVersionSetting, version);
        SetState(ControllerState::eFinishedLegalsConfirmation);
        return true;
    case LegalsAnswer::eTextsUnavailable:
        return true;
    case LegalsAnswer::eDeclined:
        break;
    }
    return false;
}
