// The product runtime: the installed product as this process sees it - the registry root of its
// settings, its program and data directories, the installation generation, the user-interface
// language - and typed access to its machine-wide and per-user registry settings.
//
// One instance per process (qvrt.h), initialised once, lazily. Its fields are set only while
// Initialize runs; afterwards it is read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// Whether a language is final: a fixed language is never replaced.
enum class LanguageChoice { Provisional, Fixed };

// The registry key below the root key that ReadSectionInt reads from.
enum class SettingsSection { Settings = 0, SecureSettings = 1 };

class QuarnRuntime {
public:
    // Source flags (where the installation is looked for) and installation sources (where it was
    // found). This program looks only at the current generation's registry key.
    static constexpr std::uint32_t kSourceCurrentKey = 8;
    static constexpr std::uint32_t kSourcePreviousKey = 4;
    static constexpr std::uint32_t kSourceFormerCompanyKey = 2;
    static constexpr std::uint32_t kSourceSettingsFiles = 1;
    // The data directory is not to be used (the setup never gives this flag).
    static constexpr std::uint32_t kFlagDataInaccessible = 0x100;

    static constexpr std::string_view kCurrentRootKey = "SOFTWARE\\Velmora\\QuarnV4";
    static constexpr std::string_view kInaccessibleDataDirectory = "INACCESSIBLE_DATA_DIRECTORY";

    explicit QuarnRuntime(std::uint32_t sourceFlags);
    QuarnRuntime(const QuarnRuntime&) = delete;
    QuarnRuntime& operator=(const QuarnRuntime&) = delete;

    // Finds the installation and the language; only the first call does anything. True.
    bool Initialize();
    bool IsInitialized() const { return initialized_.load(std::memory_order_acquire); }

    // 0 (not installed), 1, 2, 4 or 8.
    std::uint32_t GetInstallationSource() const { return installationSource_; }
    std::uint32_t GetSourceFlags() const { return sourceFlags_; }

    // 'D' or 'E'.
    char GetLanguage() const { return language_.load(std::memory_order_acquire); }
    bool IsLanguageFixed() const { return languageFixed_.load(std::memory_order_acquire); }
    // Ignored unless `language` is 'D' or 'E' and the language is not fixed yet. The process's
    // runtime passes the language on to the message catalog.
    void SetLanguage(char language, LanguageChoice choice);

    // Directory texts end with the platform separator.
    // The program directory; assertion boxes for older generations and when it is not set.
    std::string GetProgramDirectory() const;
    // The basis directory below the data directory; assertion box and error report when the data
    // directory is not set or not accessible.
    std::string GetBasisDirectory() const;
    // The basis directory without any box: false (and empty) when the data directory is not set or
    // not accessible. This is how the setup learns whether the product is installed.
    bool TryGetBasisDirectory(std::string& basisDirectory) const;
    std::string GetSystemDirectory() const;
    // The data directory as set; empty when the product is not installed.
    const std::string& GetDataDirectory() const { return dataDirectory_; }
    bool IsDataDirectoryAccessible() const { return dataDirectoryAccessible_; }
    const std::string& GetLocalDirectory() const { return localDirectory_; }
    // The installation's station base name: the setting "Station" as read; empty when absent.
    const std::string& GetStationBase() const { return station_; }
    // The registry path of the product's settings; set whenever the current generation is looked
    // for, installed or not.
    const std::string& GetRootKey() const { return rootKey_; }
    std::int32_t GetReleaseNumber() const { return releaseNumber_; }
    std::uint32_t GetSession() const { return session_; }
    const std::string& GetProcessName() const { return processName_; }
    std::uint32_t GetCreatorThreadId() const { return creatorThreadId_; }

    // Settings names may carry a subkey path: "Setup\ConfirmedAgreementVersion" is the value
    // "ConfirmedAgreementVersion" of the key root + "\Setup".
    //
    // Machine-wide settings (HKEY_LOCAL_MACHINE). Texts are cut at their first zero character and
    // trimmed; numbers may be stored as 32-bit values or as decimal texts. A value of another type
    // gives the default after an assertion box.
    std::string ReadSettingString(std::string_view name, std::string_view defaultValue) const;
    std::int32_t ReadSettingInt(std::string_view name, std::int32_t defaultValue) const;
    std::int32_t ReadSectionInt(SettingsSection section, std::string_view name,
                                std::int32_t defaultValue) const;
    // Machine-wide writes, creating missing keys (the proxy store's settings).
    bool WriteSettingString(std::string_view name, std::string_view value) const;
    bool WriteSettingInt(std::string_view name, std::int32_t value) const;

    // Per-user settings (HKEY_CURRENT_USER); nothing is read or written without a root key.
    std::uint32_t ReadUserSettingDword(std::string_view name, std::uint32_t defaultValue) const;
    bool WriteUserSettingDword(std::string_view name, std::uint32_t value) const;
    // A text as stored (cut at its first zero character, not trimmed); the default when missing or
    // not a text.
    std::string ReadUserSettingString(std::string_view name, std::string_view defaultValue) const;
    bool WriteUserSettingString(std::string_view name, std::string_view value) const;

private:
    void ResetFields();
    void DetermineLanguage();
    void SetProgramDirectory(const std::string& directory);
    void SetDataDirectory(const std::string& directory);
    // The basis directory for the installation source, without checks.
    std::string BasisDirectoryOf(const std::string& dataDirectory) const;

    const std::uint32_t sourceFlags_;
    std::mutex initializeMutex_;
    std::atomic<bool> initialized_{false};

    std::string rootKey_;
    std::string programDirectory_;
    std::string dataDirectory_;
    std::string station_;
    std::string localDirectory_;
    std::string processName_;
    std::uint32_t session_ = 0;
    std::atomic<char> language_{'D'};
    std::atomic<bool> languageFixed_{false};
    std::int32_t releaseNumber_ = 55;
    std::uint32_t installationSource_ = 0;
    bool dataDirectoryAccessible_ = true;
    std::uint32_t creatorThreadId_ = 0;
};
