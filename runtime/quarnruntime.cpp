/*
 * Finds the installed product for one process and answers where its program, data, basis and
 * system directories are, which generation (installation source) it belongs to, and which language
 * the interface uses. Initialize resets every field and settles a provisional language. Then, when
 * the current-key source flag is set, it reads the program directory from the registry below the
 * root key. SetProgramDirectory tells the generation from the version of qvautomat.exe, settles
 * the language again and passes the "Daten" setting to SetDataDirectory, which reads the release
 * from qv32gl.ini and checks that the basis directory holds that file. The helpers split names
 * like "Sub\Value" into a subkey and a value, read or write them below rootKey_ in the machine or
 * user hive, and fall back to the default (or false) when rootKey_ is empty.
 */
#include "runtime/quarnruntime.h"

#include <optional>
#include <vector>

#include "platform/file.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/thread.h"
#include "qvaux/kolvlibsystemos_identification.h"
#include "qvaux/kolvlibsystemregistry.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/qvlogger.h"
#include "qvaux/strformat.h"
#include "qvaux/textutil.h"
#include "runtime/inis.h"
#include "runtime/messagecatalog.h"
#include "runtime/qvrt.h"

namespace {

namespace reg = platform::registry;
namespace Files = CKOLVLib::Utilities::Files;

constexpr const char* kSource = "QuarnRuntime";
constexpr char kSeparator = platform::kPathSeparator;
constexpr const char* kVersionFormat = "%05d.%05d.%05d.%05d";
// Default for the "Daten" read, so a missing setting can be told apart from one that holds an
// empty text.
constexpr std::string_view kNotFound = ":NOTFOUND:";
// What a text number read gives back when the value is missing.
constexpr std::string_view kDefaultMarker = "QVH_DEF_VALUE";
constexpr std::string_view kNoDataDirectory = "xEVx Datenverzeichnis nicht gesetzt";
constexpr std::string_view kNoProgramDirectory = "xEVx Programmverzeichnis nicht gesetzt";

// "Setup\ConfirmedAgreementVersion": subkey "Setup", value "ConfirmedAgreementVersion".
struct SettingName {
    std::string_view subKey;
    std::string_view value;
};

// Splits at the last backslash, so "A\B\C" gives subkey "A\B" and value "C". A name without a
// backslash gives an empty subkey, which KeyPath then leaves out.
SettingName SplitSettingName(std::string_view name) {
    const std::size_t backslash = name.rfind('\\');
    if (backslash == std::string_view::npos) {
        return {{}, name};
    }
    return {name.substr(0, backslash), name.substr(backslash + 1)};
}

// Joins the non-empty parts with backslashes: root "R", section "Settings" and subkey "UI" give
// "R\Settings\UI", while an empty section and subkey give just "R".
std::string KeyPath(const std::string& rootKey, std::string_view section, std::string_view subKey) {
    std::string path = rootKey;
    for (const std::string_view part : {section, subKey}) {
        if (!part.empty()) {
            path.append("\\").append(part);
        }
    }
    return path;
}

// False when the key or the value is missing.
bool QueryValue(reg::RootKey root, const std::string& keyPath, std::string_view name,
                reg::ValueType* type, std::vector<std::uint8_t>* data) {
    reg::Key key;
    // The key is opened read-only in the default view. Any nonzero result, a missing key included,
    // counts as missing.
    if (reg::Key::Open(root, keyPath, reg::View::Default, reg::Access::Read, &key) != 0) {
        return false;
    }
    return key.QueryValue(name, type, data) == 0;
}

// Type and data of a setting below the root key; false when there is no root key or the value is
// missing.
bool QuerySetting(const std::string& rootKey, reg::RootKey root, std::string_view name,
                  reg::ValueType* type, std::vector<std::uint8_t>* data) {
    if (rootKey.empty()) {
        return false;
    }
    const SettingName setting = SplitSettingName(name);
    return QueryValue(root, KeyPath(rootKey, {}, setting.subKey), setting.value, type, data);
}

bool IsText(reg::ValueType type) {
    return type == reg::ValueType::String || type == reg::ValueType::ExpandString;
}

// The data of a text value up to its first zero character.
std::string TextOf(const std::vector<std::uint8_t>& data) {
    std::string text(data.begin(), data.end());
    // Registry text normally carries its terminating zero. Cutting at the first zero drops it and
    // anything after it, and data with no zero is kept whole.
    if (const std::size_t zero = text.find('\0'); zero != std::string::npos) {
        text.resize(zero);
    }
    return text;
}

enum class NumberRead { Value, Missing, WrongType };

// A number stored as a 32-bit value or as a decimal text.
NumberRead ReadNumber(reg::RootKey root, const std::string& keyPath, std::string_view name,
                      std::int32_t* number) {
    reg::ValueType type = reg::ValueType::None;
    std::vector<std::uint8_t> data;
    if (!QueryValue(root, keyPath, name, &type, &data)) {
        return NumberRead::Missing;
    }
    if (IsText(type)) {
        const std::string text(textutil::Trim(TextOf(data)));
        // Text equal to the marker after trimming counts as missing, so the caller's default
        // applies instead of a parsed value.
        if (text == kDefaultMarker) {
            return NumberRead::Missing;
        }
        *number = textutil::DecimalValue(text);
        return NumberRead::Value;
    }
    // The four bytes are put together little-endian: 01 00 00 80 gives 0x80000001, which the cast
    // turns into -2147483647. A DWORD of any other length is WrongType, like any other type.
    if (type == reg::ValueType::Dword && data.size() == 4) {
        *number = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
            static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24);
        return NumberRead::Value;
    }
    return NumberRead::WrongType;
}

// A number setting below the root key (and the section, when one is named); the default when
// there is no root key or the value is missing. A value of another type shows the assertion box
// with `assertionLine` first.
std::int32_t ReadNumberSetting(const std::string& rootKey, reg::RootKey root,
                               std::string_view section, std::string_view name,
                               std::int32_t defaultValue, int assertionLine) {
    if (rootKey.empty()) {
        return defaultValue;
    }
    const SettingName setting = SplitSettingName(name);
    std::int32_t number = 0;
    switch (ReadNumber(root, KeyPath(rootKey, section, setting.subKey), setting.value, &number)) {
    case NumberRead::Value:
        return number;
    case NumberRead::WrongType:
        // Only a value of the wrong type gets the box; a missing one falls back to the default
        // silently.
        QvAssertionBox(kSource, assertionLine);
        break;
    case NumberRead::Missing:
        break;
    }
    return defaultValue;
}

// Stores a setting below the root key with `set`(key, value name), creating its key; false when
// there is no root key or the key cannot be opened.
template <typename Set>
bool WriteSetting(const std::string& rootKey, reg::RootKey root, std::string_view name, Set&& set) {
    if (rootKey.empty()) {
        return false;
    }
    const SettingName setting = SplitSettingName(name);
    std::optional<reg::Key> key =
        CKOLVLib::System::Registry::OpenOrCreateKey(root, KeyPath(rootKey, {}, setting.subKey));
    // `set` returns zero on success. When the key could not be opened or created, `set` is skipped
    // and the result is false.
    return key && set(*key, setting.value) == 0;
}

// The program's file name without folder and extension.
std::string ProcessNameOf(const std::string& modulePath) {
    // When there is no separator, rfind gives npos and npos + 1 wraps to zero, so the whole path
    // is taken.
    std::string name = modulePath.substr(modulePath.rfind(kSeparator) + 1);
    // Only the last extension is cut, and a name whose only dot is its first character is kept:
    // "qv.setup.exe" gives "qv.setup", while ".cfg" stays ".cfg".
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
        name.resize(dot);
    }
    // A path ending in the separator leaves an empty name, which is replaced by the fixed
    // placeholder.
    return name.empty() ? std::string("UNKNOWN-PROCESS-NAME") : name;
}

// Whether the directory's last component is "basis" (in any case): a "Daten" setting that names
// the basis directory itself.
bool EndsWithBasisFolder(const std::string& directory) {
    static const std::string basis = std::string("basis") + kSeparator;
    if (!textutil::EndsWithNoCase(directory, basis)) {
        return false;
    }
    // The character before "basis\" must be a separator, so "D:\Daten\Basis\" matches but
    // "D:\MyBasis\" does not. A bare "basis\" also matches.
    return directory.size() == basis.size() ||
           directory[directory.size() - basis.size() - 1] == kSeparator;
}

} // namespace

QuarnRuntime::QuarnRuntime(std::uint32_t sourceFlags)
    : sourceFlags_(sourceFlags), creatorThreadId_(platform::CurrentThreadId()) {}

bool QuarnRuntime::Initialize() {
    // Double-checked: this acquire load pairs with the release store at the end, so a caller that
    // sees true also sees every field set below.
    if (initialized_.load(std::memory_order_acquire)) {
        return true;
    }
    std::lock_guard lock(initializeMutex_);
    // Checked again under the mutex because another thread may have finished between the first
    // check and the lock. The mutex already orders this read, so relaxed is enough.
    if (initialized_.load(std::memory_order_relaxed)) {
        return true;
    }
    ResetFields();
    // No root key yet: this gives the language of the user interface, refined below once the
    // product is found.
    DetermineLanguage();

    // Without this flag rootKey_ stays empty, so every setting read then returns its default and
    // installationSource_ stays 0.
    if ((sourceFlags_ & kSourceCurrentKey) != 0) {
        // Set also without an installation, so per-user settings can be written.
        rootKey_ = kCurrentRootKey;
        const std::string programDirectory = ReadSettingString("Pfad", {});
        if (!programDirectory.empty()) {
            // Set before SetProgramDirectory, which keeps this value when the version of
            // qvautomat.exe cannot be read or matches no known generation.
            installationSource_ = kSourceCurrentKey;
            SetProgramDirectory(programDirectory);
            station_ = ReadSettingString("Station", {});
            localDirectory_ = ReadSettingString("Lokal", {});
            Files::AppendBackslash(localDirectory_);
        }
    }
    // The older generations (flags 4, 2 and 1) are never asked for by this program.

    session_ = CKOLVLib::System::Os::GetTerminalServerSessionId();
    processName_ = ProcessNameOf(platform::ModulePath());

    QVLOG(QVLOG_DEBUG2, kSource,
          StrFormat("Installation source %u, language %c, program directory '%s', data directory "
                    "'%s', release %d",
                    static_cast<unsigned>(installationSource_), GetLanguage(),
                    programDirectory_.c_str(), dataDirectory_.c_str(),
                    static_cast<int>(releaseNumber_)));
    // Published only after every field is filled. Initialize always reports success; an
    // installation that was not found just leaves the directories empty.
    initialized_.store(true, std::memory_order_release);
    return true;
}

// Restores the defaults before a fresh search: German and not fixed, release 55, no installation
// source, and a data directory taken as accessible until SetDataDirectory checks it.
void QuarnRuntime::ResetFields() {
    rootKey_.clear();
    programDirectory_.clear();
    dataDirectory_.clear();
    station_.clear();
    localDirectory_.clear();
    processName_.clear();
    session_ = 0;
    language_.store('D', std::memory_order_release);
    languageFixed_.store(false, std::memory_order_release);
    releaseNumber_ = 55;
    installationSource_ = 0;
    dataDirectoryAccessible_ = true;
}

void QuarnRuntime::SetLanguage(char language, LanguageChoice choice) {
    // Only 'D' and 'E' are accepted. Once a Fixed choice is stored, every later call is ignored,
    // while a Provisional choice can still be replaced.
    if ((language != 'D' && language != 'E') || IsLanguageFixed()) {
        return;
    }
    language_.store(language, std::memory_order_release);
    // The shared message catalog follows only the runtime that qvrt currently holds, so another
    // instance does not switch its texts.
    if (CurrentRuntime() == this) {
        GetMessageCatalog().SetLanguage(language);
    }
    languageFixed_.store(choice == LanguageChoice::Fixed, std::memory_order_release);
}

void QuarnRuntime::DetermineLanguage() {
    // The program loader's information block that could fix the language is never left for the
    // setup program, so it is not looked for.
    if (IsLanguageFixed()) {
        return;
    }
    // Looks first at the per-user "Lang" value below the "Settings" subkey, then at the machine
    // "Language" value. With an empty rootKey_ both give 0, so the first call from Initialize
    // always ends in the provisional branch.
    std::int32_t language = static_cast<std::int32_t>(ReadUserSettingDword("Settings\\Lang", 0));
    if (language == 0) {
        language = ReadSettingInt("Language", 0);
    }
    // 1 fixes German. 2 fixes German only when Settings\UI\LanguageAvailable is 1, and English
    // otherwise. Any other number follows the user interface language, where "en-US" gives 'E' and
    // "de-DE" gives 'D', left provisional so a later call can still change it.
    if (language == 1) {
        SetLanguage('D', LanguageChoice::Fixed);
    } else if (language == 2) {
        const bool germanAvailable =
            ReadSectionInt(SettingsSection::Settings, "UI\\LanguageAvailable", 0) == 1;
        SetLanguage(germanAvailable ? 'D' : 'E', LanguageChoice::Fixed);
    } else {
        const bool english = platform::UserUiLanguageName().starts_with("en-");
        SetLanguage(english ? 'E' : 'D', LanguageChoice::Provisional);
    }
}

void QuarnRuntime::SetProgramDirectory(const std::string& directory) {
    programDirectory_ = directory;
    Files::AppendBackslash(programDirectory_);

    // The product program's version tells the generation apart.
    std::string version;
    // Tries the directory itself first, then its "Programm" subfolder. When neither file yields a
    // version, the text is cleared so none of the prefixes below match.
    if (!Files::GetFileVersionText(programDirectory_ + "qvautomat.exe", version, kVersionFormat) &&
        !Files::GetFileVersionText(programDirectory_ + "Programm" + kSeparator + "qvautomat.exe",
                                   version, kVersionFormat)) {
        version.clear();
    }
    if (version.starts_with("00002.")) {
        // A source already set to the settings files or the former company key is kept; any other,
        // including kSourceCurrentKey from Initialize, becomes the former company key.
        if (installationSource_ != kSourceSettingsFiles &&
            installationSource_ != kSourceFormerCompanyKey) {
            installationSource_ = kSourceFormerCompanyKey;
        }
    } else if (version.starts_with("00003.")) {
        installationSource_ = kSourcePreviousKey;
        const std::string programm = std::string(1, kSeparator) + "programm" + kSeparator;
        // Except for version 3.2, a directory ending in "\programm\" (in any case) is cut back to
        // its parent, keeping the trailing separator: "C:\Q\Programm\" becomes "C:\Q\".
        if (!version.starts_with("00003.00002.") &&
            textutil::EndsWithNoCase(programDirectory_, programm)) {
            programDirectory_.resize(programDirectory_.size() - programm.size() + 1);
        }
    } else if (version.starts_with("00004.")) {
        installationSource_ = kSourceCurrentKey;
    }
    // Any other version leaves the source as it was, so the box shows only when it is still 0.
    if (installationSource_ == 0) {
        QvAssertionBox(kSource, 909);
    }

    // Runs again now that rootKey_ is set, so the registry language settings can replace the
    // provisional choice made without a root key.
    DetermineLanguage();

    if (installationSource_ == kSourcePreviousKey || installationSource_ == kSourceCurrentKey) {
        // Only the two registry generations read "Daten". The trimmed text is compared with
        // kNotFound, so only a missing value skips SetDataDirectory.
        const std::string dataDirectory(textutil::Trim(ReadSettingString("Daten", kNotFound)));
        if (dataDirectory != kNotFound) {
            SetDataDirectory(dataDirectory);
        }
    }
    // Older generations keep the data directory in a settings file of the program directory;
    // they are never looked for here.
}

void QuarnRuntime::SetDataDirectory(const std::string& directory) {
    // With this flag the given directory is ignored. The data directory becomes the marker folder
    // inside the program directory, which GetBasisDirectory and TryGetBasisDirectory recognise,
    // and no release is read.
    if ((sourceFlags_ & kFlagDataInaccessible) != 0) {
        dataDirectory_ = programDirectory_ + std::string(kInaccessibleDataDirectory) + kSeparator;
        dataDirectoryAccessible_ = false;
        return;
    }
    dataDirectory_ = directory;
    Files::AppendBackslash(dataDirectory_);
    if (dataDirectory_.empty()) {
        // Nothing to look into: the files below would be relative to the working directory.
        dataDirectoryAccessible_ = false;
        return;
    }

    // 36 is the default and so also means "not found". The basis folder's qv32gl.ini is tried
    // first, then the one directly in the data directory; a file that really says 36 looks the
    // same as none.
    std::int32_t release =
        GPPSEx("INSTALL", "ReleaseID", 36, dataDirectory_ + "basis" + kSeparator + "qv32gl.ini");
    if (release == 36) {
        release = GPPSEx("INSTALL", "ReleaseID", 36, dataDirectory_ + "qv32gl.ini");
    }
    // Stored even when it is 36, replacing the 55 set by ResetFields.
    releaseNumber_ = release;
    if (release != 36) {
        // Above 54 means the current key, 42 to 54 the previous key, and below 42 the former
        // company key. Each is taken only when sourceFlags_ allows that source, so release 57 with
        // only kSourcePreviousKey allowed leaves the source unchanged.
        if (release > 54) {
            if ((sourceFlags_ & kSourceCurrentKey) != 0) {
                installationSource_ = kSourceCurrentKey;
            }
        } else if (release >= 42) {
            if ((sourceFlags_ & kSourcePreviousKey) != 0) {
                installationSource_ = kSourcePreviousKey;
            }
        } else if ((sourceFlags_ & kSourceFormerCompanyKey) != 0) {
            installationSource_ = kSourceFormerCompanyKey;
        }
    }

    // Looked for in the basis directory of the source as it stands now, which may just have
    // changed above.
    if (platform::GetPathKind(BasisDirectoryOf(dataDirectory_) + "qv32gl.ini") !=
        platform::PathKind::File) {
        // The >= test relies on the numeric order of the source constants. Each retry drops the
        // trailing "basis\" (6 characters), so "D:\Daten\Basis\" is retried as "D:\Daten\", and
        // the text gets shorter on every step.
        if (installationSource_ >= kSourcePreviousKey && EndsWithBasisFolder(dataDirectory_)) {
            // The setting names the basis directory itself.
            SetDataDirectory(dataDirectory_.substr(0, dataDirectory_.size() - 6));
            return;
        }
        dataDirectoryAccessible_ = false;
    } else {
        dataDirectoryAccessible_ = true;
    }
}

std::string QuarnRuntime::BasisDirectoryOf(const std::string& dataDirectory) const {
    // The older generations keep the basis files directly in the data directory; the registry
    // generations keep them in its "Basis" subfolder.
    if (installationSource_ == kSourceSettingsFiles ||
        installationSource_ == kSourceFormerCompanyKey) {
        return dataDirectory;
    }
    return dataDirectory + "Basis" + kSeparator;
}

std::string QuarnRuntime::GetProgramDirectory() const {
    // Only boxes are shown: the stored directory is still returned for the older generations, and
    // also when it is empty.
    if (installationSource_ < kSourcePreviousKey) {
        QvAssertionBox(kSource, 946);
    }
    if (programDirectory_.empty()) {
        QvAssertionBox(kSource, 949);
        ErrBox(kNoProgramDirectory);
    }
    return programDirectory_;
}

std::string QuarnRuntime::GetBasisDirectory() const {
    if (dataDirectory_.empty()) {
        QvAssertionBox(kSource, 1217);
        ErrBox(kNoDataDirectory);
        return {};
    }
    // The inaccessible marker still gets its basis path after the box, unlike an empty data
    // directory, which gives an empty result.
    if (dataDirectory_.find(std::string(kInaccessibleDataDirectory) + kSeparator) !=
        std::string::npos) {
        QvAssertionBox(kSource, 1222);
    }
    return BasisDirectoryOf(dataDirectory_);
}

bool QuarnRuntime::TryGetBasisDirectory(std::string& basisDirectory) const {
    basisDirectory.clear();
    // Tests the same two conditions first, so callers get false instead of the boxes that
    // GetBasisDirectory would show.
    if (dataDirectory_.empty() || dataDirectory_.find(std::string(kInaccessibleDataDirectory) +
                                                      kSeparator) != std::string::npos) {
        return false;
    }
    basisDirectory = GetBasisDirectory();
    return !basisDirectory.empty();
}

std::string QuarnRuntime::GetSystemDirectory() const {
    if (dataDirectory_.empty()) {
        QvAssertionBox(kSource, 1255);
        ErrBox(kNoDataDirectory);
        return {};
    }
    // With data directory "D:\Daten\" and the current key this gives "D:\Daten\Basis\System\";
    // older generations get "tmp" below their basis directory instead.
    const bool registryGeneration =
        installationSource_ == kSourcePreviousKey || installationSource_ == kSourceCurrentKey;
    return GetBasisDirectory() + (registryGeneration ? "System" : "tmp") + kSeparator;
}

std::string QuarnRuntime::ReadSettingString(std::string_view name,
                                            std::string_view defaultValue) const {
    reg::ValueType type = reg::ValueType::None;
    std::vector<std::uint8_t> data;
    if (!QuerySetting(rootKey_, reg::RootKey::LocalMachine, name, &type, &data)) {
        return std::string(defaultValue);
    }
    // Unlike ReadUserSettingString, a machine value of another type shows an assertion box, and
    // the text that is found is trimmed.
    if (!IsText(type)) {
        QvAssertionBox(kSource, 350);
        return std::string(defaultValue);
    }
    return std::string(textutil::Trim(TextOf(data)));
}

std::int32_t QuarnRuntime::ReadSettingInt(std::string_view name, std::int32_t defaultValue) const {
    return ReadNumberSetting(rootKey_, reg::RootKey::LocalMachine, {}, name, defaultValue, 398);
}

std::int32_t QuarnRuntime::ReadSectionInt(SettingsSection section, std::string_view name,
                                          std::int32_t defaultValue) const {
    const std::string_view sectionKey =
        section == SettingsSection::SecureSettings ? "SecureSettings" : "Settings";
    return ReadNumberSetting(rootKey_, reg::RootKey::LocalMachine, sectionKey, name, defaultValue,
                             645);
}

bool QuarnRuntime::WriteSettingString(std::string_view name, std::string_view value) const {
    // The lambda runs inside WriteSetting before it returns, so capturing `value` by reference is
    // enough.
    return WriteSetting(
        rootKey_, reg::RootKey::LocalMachine, name,
        [&](reg::Key& key, std::string_view valueName) { return key.SetString(valueName, value); });
}

bool QuarnRuntime::WriteSettingInt(std::string_view name, std::int32_t value) const {
    return WriteSetting(rootKey_, reg::RootKey::LocalMachine, name,
                        [&](reg::Key& key, std::string_view valueName) {
                            // The cast keeps the bits, so -1 is stored as 0xFFFFFFFF and
                            // ReadSettingInt gives -1 back.
                            return key.SetDword(valueName, static_cast<std::uint32_t>(value));
                        });
}

std::uint32_t QuarnRuntime::ReadUserSettingDword(std::string_view name,
                                                 std::uint32_t defaultValue) const {
    // Goes through the signed reader and back again; both casts keep all 32 bits, so 0xFFFFFFFF
    // passes through as -1 and comes back unchanged.
    return static_cast<std::uint32_t>(
        ReadNumberSetting(rootKey_, reg::RootKey::CurrentUser, {}, name,
                          static_cast<std::int32_t>(defaultValue), 494));
}

bool QuarnRuntime::WriteUserSettingDword(std::string_view name, std::uint32_t value) const {
    return WriteSetting(
        rootKey_, reg::RootKey::CurrentUser, name,
        [&](reg::Key& key, std::string_view valueName) { return key.SetDword(valueName, value); });
}

std::string QuarnRuntime::ReadUserSettingString(std::string_view name,
                                                std::string_view defaultValue) const {
    reg::ValueType type = reg::ValueType::None;
    std::vector<std::uint8_t> data;
    // Per-user text is neither checked with a box nor trimmed; a value of another type simply
    // gives the default.
    if (!QuerySetting(rootKey_, reg::RootKey::CurrentUser, name, &type, &data) || !IsText(type)) {
        return std::string(defaultValue);
    }
    return TextOf(data);
}

bool QuarnRuntime::WriteUserSettingString(std::string_view name, std::string_view value) const {
    return WriteSetting(
        rootKey_, reg::RootKey::CurrentUser, name,
        [&](reg::Key& key, std::string_view valueName) { return key.SetString(valueName, value); });
}
