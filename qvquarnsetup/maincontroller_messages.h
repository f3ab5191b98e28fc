// The catalog texts of the setup flow and the one way its error messages are put together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace SetupTexts {

inline constexpr std::uint16_t kCanceledByUser = 1476;
inline constexpr std::uint16_t kReason = 9625;
inline constexpr std::uint16_t kNoTempDirectory = 10060;
inline constexpr std::uint16_t kPath = 11070;
inline constexpr std::uint16_t kInitializationError = 12524;
inline constexpr std::uint16_t kConnecting = 13072;
inline constexpr std::uint16_t kTempDirectoryNotPrepared = 14009;
inline constexpr std::uint16_t kInternalError = 16725;
inline constexpr std::uint16_t kCheckingSetupFile = 16876;
inline constexpr std::uint16_t kOnlineCheckFailed = 16877;
inline constexpr std::uint16_t kLookingForUpdate = 16878;
inline constexpr std::uint16_t kCheckConnectionAndRetry = 16879;
inline constexpr std::uint16_t kPreparingInstallation = 16883;
inline constexpr std::uint16_t kDownloadingSetup = 16884;
inline constexpr std::uint16_t kPresentSetupVersion = 16885;
inline constexpr std::uint16_t kDownloadProgress = 16898;
inline constexpr std::uint16_t kDownloadFailed = 16900;
inline constexpr std::uint16_t kStoreFailed = 16901;
inline constexpr std::uint16_t kCheckFileAndSpace = 16902;
inline constexpr std::uint16_t kSpaceRequired = 16903;
inline constexpr std::uint16_t kValidatingSetupFile = 16904;
inline constexpr std::uint16_t kValidationAccessError = 16905;
inline constexpr std::uint16_t kValidationError = 16906;
inline constexpr std::uint16_t kDownloadDamaged = 16907;
inline constexpr std::uint16_t kSetupDataPurged = 16908;
inline constexpr std::uint16_t kNoAuthenticSetupData = 16909;
inline constexpr std::uint16_t kInstallationImpossible = 16910;
inline constexpr std::uint16_t kLoadingSetupFile = 16911;
inline constexpr std::uint16_t kSavingToDataDirectory = 16912;
inline constexpr std::uint16_t kSetupFileNotLoaded = 16913;
inline constexpr std::uint16_t kInstallerStarting = 16916;
inline constexpr std::uint16_t kInstallerStartFailed = 16917;
inline constexpr std::uint16_t kUsedPackagePath = 16918;
inline constexpr std::uint16_t kRetryInstallerStart = 16919;
inline constexpr std::uint16_t kNoValidOnlineData = 16920;
inline constexpr std::uint16_t kSetupOutdated = 16921;
inline constexpr std::uint16_t kOpenNewSetupAddress = 16922;
inline constexpr std::uint16_t kNewSetupAddressHint = 16923;
inline constexpr std::uint16_t kInstallerExitCode = 16924;
inline constexpr std::uint16_t kStartingInstallation = 16925;
inline constexpr std::uint16_t kInstallationNotFound = 16927;
inline constexpr std::uint16_t kMsiNotUpdated = 16928;
inline constexpr std::uint16_t kMsiVersionIs = 16929;
inline constexpr std::uint16_t kUpdateComplete = 16930;
inline constexpr std::uint16_t kRemovalAfterUpdateImpossible = 16931;
inline constexpr std::uint16_t kWindowsVersionRefused = 17078;
inline constexpr std::uint16_t kOpenHomePage = 17079;

// Paragraphs are separated by an empty line.
inline constexpr std::string_view kParagraph = "\n\n";

// The failed step, "Reason:" and the cause, and, when `path` is not empty, "Path:" and the path.
std::string FailureText(std::uint16_t step, std::string_view cause, std::string_view path = {});
// The text followed by "Path:" and the path (nothing is added for an empty path).
std::string WithPath(std::string text, std::string_view path);
// The free space a package of `payloadLength` bytes asks for, in steps of 100 MB rounded up:
// "300 MB", and from 1000 MB on in gigabytes with one decimal ("1.6 GB"), written with a point
// whatever the process's locale.
std::string RequiredSpaceText(std::uint32_t payloadLength);
// " (Code: <number>)", the suffix that tells which check failed.
std::string CodeSuffix(int code);

} // namespace SetupTexts
