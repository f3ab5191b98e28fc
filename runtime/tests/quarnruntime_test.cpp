/*
 * Tests how QuarnRuntime starts up: how it finds the installation source, the directories, the
 * release number and the language, and how it reads and writes machine and per-user settings.
 * RuntimeFixture wraps one runtime, recording message-box texts and balancing every start with a
 * release. RuntimeTest adds a sandbox and a German locale, and its Install writes the Pfad, Daten,
 * Station and Lokal settings plus an optional basis settings file. Table tests create their own
 * Sandbox and RuntimeFixture for each row, so every case starts with a fresh registry and a fresh
 * runtime.
 */
#include "runtime/quarnruntime.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/testing/programversion.h"
#include "platform/ui.h"
#include "qvaux/qvlogger.h"
#include "runtime/inis.h"
#include "runtime/messagecatalog.h"
#include "runtime/qvrt.h"
#include "testsupport/files.h"
#include "testsupport/registryvalues.h"
#include "testsupport/testsupport.h"

namespace {

namespace reg = platform::registry;

const std::string kRoot = "SOFTWARE\\Velmora\\QuarnV4";

using testsupport::PutDword;
using testsupport::PutString;
using testsupport::PutValue;

// Builds the four bytes of a DWORD, lowest byte first, as the registry stores it; for example,
// Dword(5) gives 05 00 00 00.
std::string Dword(std::uint32_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
            static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
}

void MakeFile(const std::string& path, const std::string& content) {
    // The folders above it are created as needed.
    testsupport::WriteFileOrFail(path, content);
}

// Prepares the sandbox for one runtime: assertion boxes enabled and counted, the logger and the
// catalog language restored afterwards, every StartRuntime balanced.
class RuntimeFixture {
public:
    RuntimeFixture() {
        QvLogResetForTesting();
        // Written before any start, so the runtime finds this value when it initializes.
        PutDword(reg::RootKey::LocalMachine, kRoot, "EnableAssertRelease", 1);
        // The hook answers OK at once and keeps the text, so tests can compare exact box
        // sequences.
        platform::SetMessageBoxHook([this](std::string_view text, std::string_view, std::uint32_t) {
            boxes.emplace_back(text);
            return platform::kIdOk;
        });
    }
    ~RuntimeFixture() {
        // started_ counts starts not yet released, and the destructor releases each one so the
        // process-wide runtime ends with the fixture.
        while (started_ > 0) {
            ReleaseRuntime();
            --started_;
        }
        platform::SetMessageBoxHook({});
        QvLogResetForTesting();
        GetMessageCatalog().SetLanguage(catalogLanguage_);
    }
    RuntimeFixture(const RuntimeFixture&) = delete;
    RuntimeFixture& operator=(const RuntimeFixture&) = delete;

    // After StartRuntime, CurrentRuntime gives the process's runtime; a repeated start returns the
    // same object, as RuntimeAskedForBeforeTheStart shows.
    QuarnRuntime& Start(std::uint32_t flags = QuarnRuntime::kSourceCurrentKey) {
        StartRuntime(flags);
        ++started_;
        QuarnRuntime* runtime = CurrentRuntime();
        EXPECT_NE(runtime, nullptr);
        return *runtime;
    }
    void Release() {
        // Only calls through Release lower the count; a direct ReleaseRuntime call in a test
        // leaves started_ unchanged.
        ReleaseRuntime();
        --started_;
    }

    std::vector<std::string> boxes;

private:
    int started_ = 0;
    // Captured before any start, so the destructor can restore the catalog language the runtime
    // may have changed.
    char catalogLanguage_ = GetMessageCatalog().GetLanguage();
};

class RuntimeTest : public ::testing::Test {
protected:
    // An installation: program and data directory, the basis settings file, station and local
    // directory.
    void Install(const std::string& dataSetting, std::optional<std::string> iniPath) {
        PutString(reg::RootKey::LocalMachine, kRoot, "Pfad", sandbox_ / "Programme/Quarn");
        // dataSetting is written exactly as given, so tests can pass padded, capitalised or
        // Basis-folder forms.
        PutString(reg::RootKey::LocalMachine, kRoot, "Daten", dataSetting);
        PutString(reg::RootKey::LocalMachine, kRoot, "Station", "Filiale1");
        PutString(reg::RootKey::LocalMachine, kRoot, "Lokal", sandbox_ / "lokal");
        // Without iniPath no basis settings file exists, and the release number then reads as 36
        // in the table rows.
        if (iniPath) {
            MakeFile(*iniPath, "[INSTALL]\r\nReleaseID=55\r\n");
        }
    }

    testsupport::Sandbox sandbox_;
    // A known user-interface language.
    testsupport::ScopedEnv language_{"LC_ALL", "de_DE.UTF-8"};
    // Declared last, so it is destroyed first: the runtime is released while the sandbox and the
    // locale are still in place.
    RuntimeFixture fixture_;
};

TEST_F(RuntimeTest, WithoutInstallationPerUserSettingsStillWork) {
    // Without a Pfad value the start still succeeds, with source 0 and empty data directory and
    // station; the process name is the test program's name.
    QuarnRuntime& runtime = fixture_.Start();
    EXPECT_EQ(GetRuntime(), &runtime);
    EXPECT_TRUE(runtime.IsInitialized());
    EXPECT_EQ(runtime.GetRootKey(), kRoot);
    EXPECT_EQ(runtime.GetInstallationSource(), 0u);
    EXPECT_EQ(GetRuntimeInstallationSource(), 0u);
    EXPECT_EQ(runtime.GetDataDirectory(), "");
    EXPECT_EQ(runtime.GetStationBase(), "");
    EXPECT_EQ(runtime.GetProcessName(), "runtime_tests");
    std::string basis = "stale";
    // The failed lookup also clears the out-parameter, and it raises no box, unlike
    // GetBasisDirectory.
    EXPECT_FALSE(runtime.TryGetBasisDirectory(basis));
    EXPECT_EQ(basis, "");

    EXPECT_EQ(runtime.ReadUserSettingDword("Setup\\ConfirmedAgreementVersion", 7), 7u);
    EXPECT_TRUE(runtime.WriteUserSettingDword("Setup\\ConfirmedAgreementVersion", 2));
    EXPECT_EQ(runtime.ReadUserSettingDword("Setup\\ConfirmedAgreementVersion", 7), 2u);
    // Stored where the product's other programs look for it.
    reg::Key key;
    // The per-user write goes to CurrentUser under kRoot plus the given subkey, stored as a
    // four-byte DWORD.
    ASSERT_EQ(reg::Key::Open(reg::RootKey::CurrentUser, kRoot + "\\Setup", reg::View::Default,
                             reg::Access::Read, &key),
              0u);
    reg::ValueType type = reg::ValueType::None;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(key.QueryValue("ConfirmedAgreementVersion", &type, &data), 0u);
    EXPECT_EQ(type, reg::ValueType::Dword);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{2, 0, 0, 0}));

    EXPECT_TRUE(fixture_.boxes.empty());
}

TEST_F(RuntimeTest, MissingDirectoriesRaiseTheProductsBoxes) {
    // Starting raises no box; the three getters then each return an empty text, and together they
    // raise four boxes in call order.
    QuarnRuntime& runtime = fixture_.Start();
    ASSERT_TRUE(fixture_.boxes.empty());
    EXPECT_EQ(runtime.GetBasisDirectory(), "");
    EXPECT_EQ(runtime.GetSystemDirectory(), "");
    EXPECT_EQ(runtime.GetProgramDirectory(), "");
    EXPECT_EQ(fixture_.boxes,
              (std::vector<std::string>{"QuarnRuntime, Line 1217", "QuarnRuntime, Line 1255",
                                        "QuarnRuntime, Line 946", "QuarnRuntime, Line 949"}));
}

TEST_F(RuntimeTest, InstallationFromTheCurrentKey) {
    // With Pfad and Daten set in the current key, the source is 8. Every directory comes back with
    // a trailing slash, Basis and Basis/System lie below Daten, and the release comes from
    // ReleaseID 55.
    Install(sandbox_ / "daten", sandbox_ / "daten/Basis/qv32gl.ini");
    QuarnRuntime& runtime = fixture_.Start();
    EXPECT_EQ(runtime.GetInstallationSource(), 8u);
    EXPECT_EQ(runtime.GetProgramDirectory(), sandbox_ / "Programme/Quarn/");
    EXPECT_EQ(runtime.GetDataDirectory(), sandbox_ / "daten/");
    EXPECT_TRUE(runtime.IsDataDirectoryAccessible());
    std::string basis;
    EXPECT_TRUE(runtime.TryGetBasisDirectory(basis));
    EXPECT_EQ(basis, sandbox_ / "daten/Basis/");
    EXPECT_EQ(runtime.GetBasisDirectory(), basis);
    EXPECT_EQ(runtime.GetSystemDirectory(), sandbox_ / "daten/Basis/System/");
    EXPECT_EQ(runtime.GetStationBase(), "Filiale1");
    EXPECT_EQ(runtime.GetLocalDirectory(), sandbox_ / "lokal/");
    EXPECT_EQ(runtime.GetReleaseNumber(), 55);
    EXPECT_TRUE(fixture_.boxes.empty());
}

TEST_F(RuntimeTest, DataDirectorySettingNamingTheBasisFolder) {
    const std::string data = sandbox_ / "daten/";
    // The Daten setting may name the data directory itself or its Basis folder, in any case, with
    // or without a slash and with surrounding blanks. The Basis part is cut, but only when the
    // last folder is named exactly that. The directory counts as accessible only when qv32gl.ini
    // is found in Basis, and a file beside Basis still supplies the release number.
    const struct {
        const char* label;
        std::string setting;
        std::optional<std::string> ini;
        std::string dataDirectory;
        bool accessible;
        int release;
    } cases[] = {
        {"the data directory", data, data + "Basis/qv32gl.ini", data, true, 55},
        {"the basis folder", data + "basis", data + "Basis/qv32gl.ini", data, true, 55},
        {"the basis folder in capitals", data + "BASIS/", data + "basis/qv32gl.ini", data, true,
         55},
        {"blanks around the setting", "  " + data + "  ", data + "Basis/qv32gl.ini", data, true,
         55},
        // Only a whole folder named so is the basis folder.
        {"a folder ending in basis", data + "mybasis", data + "Basis/qv32gl.ini", data + "mybasis/",
         false, 36},
        {"no settings file anywhere", data + "basis", std::nullopt, data, false, 36},
        // The release number is also found directly in the data directory.
        {"settings file beside the basis folder", data, data + "qv32gl.ini", data, false, 55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::Sandbox sandbox;
        RuntimeFixture fixture;
        // The paths name the test's sandbox; this case's registry lives in the inner one.
        testsupport::RemoveTree(data);
        Install(c.setting, c.ini);
        QuarnRuntime& runtime = fixture.Start();
        EXPECT_EQ(runtime.GetDataDirectory(), c.dataDirectory);
        EXPECT_EQ(runtime.IsDataDirectoryAccessible(), c.accessible);
        EXPECT_EQ(runtime.GetReleaseNumber(), c.release);
        EXPECT_EQ(runtime.GetInstallationSource(), 8u);
        EXPECT_TRUE(fixture.boxes.empty());
    }
}

// The product program's version tells its generation; the release number of the basis settings
// refines the source further, but only to a source the runtime was asked to look for.
TEST_F(RuntimeTest, ProductProgramVersionAndReleaseNumberRefineTheSource) {
    // The version of qvautomat.exe gives the source: major 4 gives 8, major 3 gives 4, major 2
    // gives 2 and leaves Daten unused, and other majors give 8. With major 3, a whole trailing
    // programm folder in any case is cut from Pfad, except for version 3.2. A release above 54
    // gives 8, 42 to 54 gives 4, and 41 gives 2, but only when that source's flag was passed.
    constexpr std::uint32_t k8 = QuarnRuntime::kSourceCurrentKey;
    constexpr std::uint32_t k4 = QuarnRuntime::kSourcePreviousKey;
    constexpr std::uint32_t k2 = QuarnRuntime::kSourceFormerCompanyKey;
    enum class Where { None, ProgramFolder, ProgrammSubfolder };
    const struct {
        const char* label;
        const char* programFolder; // below Programme/, as the setting "Pfad" names it
        Where where;               // of qvautomat.exe
        platform::FileVersion version;
        std::uint32_t flags;
        std::optional<int> release; // ReleaseID of the basis settings file; nullopt: no file
        std::uint32_t source;
        const char* programDirectory; // below Programme/
        bool dataDirectory;           // set from "Daten"
        int releaseNumber;
        // clang-format off
    } cases[] = {
        {"no product program", "Quarn", Where::None, {}, k8, std::nullopt, 8, "Quarn/", true, 36},
        {"current generation", "Quarn", Where::ProgramFolder, {4, 1, 0, 0}, k8, std::nullopt, 8, "Quarn/", true, 36},
        {"former company's generation", "Quarn", Where::ProgramFolder, {2, 5, 0, 0}, k8, std::nullopt, 2, "Quarn/", false, 55},
        {"program found in its Programm folder", "Quarn", Where::ProgrammSubfolder, {2, 0, 0, 0}, k8, std::nullopt, 2, "Quarn/", false, 55},
        {"previous generation", "Quarn", Where::ProgramFolder, {3, 1, 0, 0}, k8, std::nullopt, 4, "Quarn/", true, 36},
        {"previous generation cuts its programm folder", "Quarn/programm", Where::ProgramFolder, {3, 1, 0, 0}, k8, std::nullopt, 4, "Quarn/", true, 36},
        {"the cut ignores case", "Quarn/PROGRAMM", Where::ProgramFolder, {3, 4, 0, 0}, k8, std::nullopt, 4, "Quarn/", true, 36},
        {"version 3.2 keeps its programm folder", "Quarn/programm", Where::ProgramFolder, {3, 2, 7, 0}, k8, std::nullopt, 4, "Quarn/programm/", true, 36},
        {"only a whole programm folder is cut", "Quarn/myprogramm", Where::ProgramFolder, {3, 1, 0, 0}, k8, std::nullopt, 4, "Quarn/myprogramm/", true, 36},
        {"unknown newer generation", "Quarn", Where::ProgramFolder, {5, 0, 0, 0}, k8, std::nullopt, 8, "Quarn/", true, 36},
        {"unknown older generation", "Quarn", Where::ProgramFolder, {1, 0, 0, 0}, k8, std::nullopt, 8, "Quarn/", true, 36},
        // The release number, for the sources the runtime looks for.
        {"release above 54 gives the current key", "Quarn", Where::ProgramFolder, {3, 1, 0, 0}, k8, 55, 8, "Quarn/", true, 55},
        {"release 42 to 54 without that flag", "Quarn", Where::None, {}, k8, 45, 8, "Quarn/", true, 45},
        {"release 54 gives the previous key", "Quarn", Where::None, {}, k8 | k4, 54, 4, "Quarn/", true, 54},
        {"release 42 gives the previous key", "Quarn", Where::None, {}, k8 | k4 | k2, 42, 4, "Quarn/", true, 42},
        {"release 41 gives the former company's key", "Quarn", Where::None, {}, k8 | k4 | k2, 41, 2, "Quarn/", true, 41},
        {"release 41 without that flag", "Quarn", Where::None, {}, k8 | k4, 41, 8, "Quarn/", true, 41},
        {"release 36 refines nothing", "Quarn", Where::None, {}, k8 | k4 | k2, 36, 8, "Quarn/", true, 36},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::Sandbox sandbox;
        RuntimeFixture fixture;
        // The program folder lies below this row's sandbox and is written as Pfad with a trailing
        // slash.
        const std::string program = sandbox / (std::string("Programme/") + c.programFolder + "/");
        testsupport::MakeDirectories(program);
        PutString(reg::RootKey::LocalMachine, kRoot, "Pfad", program);
        PutString(reg::RootKey::LocalMachine, kRoot, "Daten", sandbox / "daten");
        if (c.where != Where::None) {
            // The program is placed either in the Pfad folder or in its Programm subfolder; both
            // are searched, as the rows show.
            const std::string folder =
                c.where == Where::ProgramFolder ? program : program + "Programm/";
            testsupport::MakeDirectories(folder);
            std::string why;
            ASSERT_TRUE(platform::testing::WriteProgramWithVersion(folder + "qvautomat.exe",
                                                                   c.version, &why))
                << why;
        }
        if (c.release) {
            MakeFile(sandbox / "daten/Basis/qv32gl.ini",
                     "[INSTALL]\r\nReleaseID=" + std::to_string(*c.release) + "\r\n");
        }
        QuarnRuntime& runtime = fixture.Start(c.flags);
        EXPECT_EQ(runtime.GetInstallationSource(), c.source);
        EXPECT_EQ(runtime.GetProgramDirectory(),
                  sandbox / (std::string("Programme/") + c.programDirectory));
        EXPECT_EQ(runtime.GetDataDirectory(), c.dataDirectory ? sandbox / "daten/" : "");
        EXPECT_EQ(runtime.GetReleaseNumber(), c.releaseNumber);
        EXPECT_EQ(std::count(fixture.boxes.begin(), fixture.boxes.end(), "QuarnRuntime, Line 909"),
                  0);
    }
}

TEST_F(RuntimeTest, ScrambledBasisSettingsFile) {
    Install(sandbox_ / "daten", std::nullopt);
    std::string plain = "[INSTALL]\r\nReleaseID=61\r\n";
    // A leading "$" marks the file content as scrambled, and the rest is the plain text combined
    // with IniScrambleKey.
    const std::string_view key = IniScrambleKey();
    // Shorter than the key: every key byte is folded into the data.
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The index wraps at the text length; the text is 25 bytes, so key byte 25 lands on
        // plain[0] again, and a byte may be combined with several key bytes.
        plain[i % plain.size()] = static_cast<char>(plain[i % plain.size()] ^ key[i]);
    }
    MakeFile(sandbox_ / "daten/Basis/qv32gl.ini", "$" + plain);
    QuarnRuntime& runtime = fixture_.Start();
    // The runtime undoes the scrambling and reads ReleaseID 61; finding the file in Basis also
    // makes the directory accessible.
    EXPECT_EQ(runtime.GetReleaseNumber(), 61);
    EXPECT_TRUE(runtime.IsDataDirectoryAccessible());
}

TEST_F(RuntimeTest, LanguageTable) {
    const struct {
        // In an installation, a user Lang of 1 gives 'D' and fixes it. A value of 2 gives 'E'
        // unless LanguageAvailable is 1, in which case it gives 'D'. The machine Language is used
        // when the user value is missing or 0. With no setting, the locale decides without fixing:
        // en_GB gives 'E', German gives 'D', bare "en" gives 'D' and "C" gives 'E'. Without an
        // installation the settings are ignored.
        const char* label;
        bool installed;
        std::optional<std::string> userLang; // REG_DWORD unless it starts with "s:"
        std::optional<std::uint32_t> machineLanguage;
        std::optional<std::uint32_t> languageAvailable;
        const char* locale;
        char expected;
        bool fixed;
    } cases[] = {
        {"user 1 beats an English system", true, "1", std::nullopt, std::nullopt, "en_US.UTF-8",
         'D', true},
        {"user 2 with German available", true, "2", std::nullopt, 1u, "en_US.UTF-8", 'D', true},
        {"user 2 with German not available", true, "2", std::nullopt, 0u, "de_DE.UTF-8", 'E', true},
        {"user 2 without availability", true, "2", std::nullopt, std::nullopt, "de_DE.UTF-8", 'E',
         true},
        {"user 1 stored as text", true, "s:1", std::nullopt, std::nullopt, "en_GB.UTF-8", 'D',
         true},
        {"machine 1", true, std::nullopt, 1u, std::nullopt, "en_US.UTF-8", 'D', true},
        {"machine 2 with German available", true, std::nullopt, 2u, 1u, "en_US", 'D', true},
        {"user 0 falls back to the machine", true, "0", 2u, std::nullopt, "de_DE", 'E', true},
        {"English system", true, std::nullopt, std::nullopt, std::nullopt, "en_GB.UTF-8", 'E',
         false},
        {"German system", true, std::nullopt, std::nullopt, std::nullopt, "de_AT.UTF-8", 'D',
         false},
        {"English without region", true, std::nullopt, std::nullopt, std::nullopt, "en", 'D',
         false},
        {"no locale counts as en-US", true, std::nullopt, std::nullopt, std::nullopt, "C", 'E',
         false},
        {"other value", true, "3", std::nullopt, std::nullopt, "fr_FR.UTF-8", 'D', false},
        // Without an installation no product setting decides.
        {"not installed", false, "1", std::nullopt, std::nullopt, "en_US.UTF-8", 'E', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::Sandbox sandbox;
        // Set before the fixture starts the runtime, since the locale is read at start.
        testsupport::ScopedEnv locale("LC_ALL", std::string(c.locale));
        RuntimeFixture fixture;
        if (c.installed) {
            PutString(reg::RootKey::LocalMachine, kRoot, "Pfad", sandbox / "Programme/Quarn");
        }
        if (c.userLang) {
            if (c.userLang->starts_with("s:")) {
                PutString(reg::RootKey::CurrentUser, kRoot + "\\Settings", "Lang",
                          c.userLang->substr(2));
            } else {
                PutDword(reg::RootKey::CurrentUser, kRoot + "\\Settings", "Lang",
                         static_cast<std::uint32_t>(std::stoul(*c.userLang)));
            }
        }
        if (c.machineLanguage) {
            PutDword(reg::RootKey::LocalMachine, kRoot, "Language", *c.machineLanguage);
        }
        if (c.languageAvailable) {
            PutDword(reg::RootKey::LocalMachine, kRoot + "\\Settings\\UI", "LanguageAvailable",
                     *c.languageAvailable);
        }
        QuarnRuntime& runtime = fixture.Start();
        EXPECT_EQ(runtime.GetLanguage(), c.expected);
        EXPECT_EQ(GetRuntimeLanguage(), c.expected);
        EXPECT_EQ(runtime.IsLanguageFixed(), c.fixed);
        // The process runtime passes its language on to the message catalog.
        EXPECT_EQ(GetMessageCatalog().GetLanguage(), c.expected);

        // A fixed language stays; a provisional one gives way.
        runtime.SetLanguage(c.expected == 'D' ? 'E' : 'D', LanguageChoice::Provisional);
        EXPECT_EQ(runtime.GetLanguage() == c.expected, c.fixed);
    }
}

TEST_F(RuntimeTest, SetLanguageTakesOnlyGermanOrEnglish) {
    // Under the German locale from language_ the runtime starts with 'D' and unfixed; 'F' is
    // ignored and does not fix the language.
    QuarnRuntime& runtime = fixture_.Start();
    ASSERT_FALSE(runtime.IsLanguageFixed());
    runtime.SetLanguage('F', LanguageChoice::Fixed);
    EXPECT_EQ(runtime.GetLanguage(), 'D');
    EXPECT_FALSE(runtime.IsLanguageFixed());
    runtime.SetLanguage('E', LanguageChoice::Fixed);
    EXPECT_EQ(GetMessageCatalog().GetLanguage(), 'E');
    // Once fixed to 'E', even a later fixed choice of 'D' is ignored, so the first fixed choice
    // wins.
    runtime.SetLanguage('D', LanguageChoice::Fixed);
    EXPECT_EQ(runtime.GetLanguage(), 'E');

    // A runtime that is not the process's one leaves the catalog alone.
    QuarnRuntime other(QuarnRuntime::kSourceCurrentKey);
    other.SetLanguage('D', LanguageChoice::Provisional);
    EXPECT_EQ(other.GetLanguage(), 'D');
    EXPECT_EQ(GetMessageCatalog().GetLanguage(), 'E');
}

TEST_F(RuntimeTest, MachineAndUserSettingReads) {
    const std::string settings = kRoot + "\\Settings";
    // The 20 bytes hold padding, a tab, an embedded zero and trailing text. Machine strings are
    // trimmed and cut at the first zero, while expand strings come back unexpanded.
    PutValue(reg::RootKey::LocalMachine, kRoot, "Padded", reg::ValueType::String,
             std::string("  C:\\Quarn \t\0ignored", 20));
    PutValue(reg::RootKey::LocalMachine, kRoot, "Expand", reg::ValueType::ExpandString,
             std::string("%ProgramData%\\Quarn\0", 20));
    PutDword(reg::RootKey::LocalMachine, kRoot, "Number", 0xFFFFFFFE);
    PutString(reg::RootKey::LocalMachine, kRoot + "\\Setup", "TextNumber", " 42 ");
    PutString(reg::RootKey::LocalMachine, kRoot, "Marker", "QVH_DEF_VALUE");
    PutString(reg::RootKey::LocalMachine, kRoot, "Words", "abc");
    PutValue(reg::RootKey::LocalMachine, kRoot, "Blob", reg::ValueType::Binary, "\x01\x02");
    PutDword(reg::RootKey::LocalMachine, settings + "\\UI", "LanguageAvailable", 1);
    PutString(reg::RootKey::LocalMachine, kRoot + "\\SecureSettings", "Level", "-3");
    PutValue(reg::RootKey::LocalMachine, settings, "Odd", reg::ValueType::Qword,
             std::string(8, '\1'));
    PutValue(reg::RootKey::CurrentUser, kRoot, "UserText", reg::ValueType::String,
             std::string(" as stored \0", 12));
    PutValue(reg::RootKey::CurrentUser, kRoot, "UserBlob", reg::ValueType::Binary, Dword(5));
    PutString(reg::RootKey::CurrentUser, kRoot, "UserNumber", "17");

    QuarnRuntime& runtime = fixture_.Start();
    enum class Read { Text, Int, Section, SecureSection, UserDword, UserText };
    // From the rows: DWORD 0xFFFFFFFE reads as int -2, and " 42 " reads as 42. "QVH_DEF_VALUE"
    // gives the default, and "abc" gives 0. Binary and QWORD values give the default and one box.
    // Section reads look below the Settings or SecureSettings subkey. Per-user reads see only
    // CurrentUser, keep text untrimmed, and convert the text "17" to a DWORD.
    const struct {
        Read read;
        const char* name;
        int numberDefault;
        const char* textDefault;
        std::int64_t number;
        const char* text;
        int boxLine; // 0: no box
    } cases[] = {
        {Read::Text, "Padded", 0, "d", 0, "C:\\Quarn", 0},
        {Read::Text, "Expand", 0, "d", 0, "%ProgramData%\\Quarn", 0},
        {Read::Text, "Missing", 0, "d", 0, "d", 0},
        {Read::Text, "Setup\\Missing", 0, "d", 0, "d", 0},
        // A 32-bit value asked for as a text gives the default.
        {Read::Text, "Number", 0, "d", 0, "d", 350},
        {Read::Int, "Number", 9, "", -2, "", 0},
        {Read::Int, "Setup\\TextNumber", 9, "", 42, "", 0},
        {Read::Int, "Marker", 9, "", 9, "", 0},
        {Read::Int, "Words", 9, "", 0, "", 0},
        {Read::Int, "Missing", 9, "", 9, "", 0},
        {Read::Int, "Blob", 9, "", 9, "", 398},
        {Read::Section, "UI\\LanguageAvailable", 9, "", 1, "", 0},
        {Read::Section, "LanguageAvailable", 9, "", 9, "", 0},
        {Read::Section, "Odd", 9, "", 9, "", 645},
        {Read::SecureSection, "Level", 9, "", -3, "", 0},
        {Read::UserDword, "UserNumber", 9, "", 17, "", 0},
        {Read::UserDword, "UserBlob", 9, "", 9, "", 494},
        {Read::UserDword, "Number", 9, "", 9, "", 0}, // machine values are not per-user values
        {Read::UserText, "UserText", 0, "d", 0, " as stored ", 0},
        {Read::UserText, "UserBlob", 0, "d", 0, "d", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per row, so each row is checked only against its own box.
        fixture_.boxes.clear();
        switch (c.read) {
        case Read::Text:
            EXPECT_EQ(runtime.ReadSettingString(c.name, c.textDefault), c.text);
            break;
        case Read::Int:
            EXPECT_EQ(runtime.ReadSettingInt(c.name, c.numberDefault), c.number);
            break;
        case Read::Section:
            EXPECT_EQ(runtime.ReadSectionInt(SettingsSection::Settings, c.name, c.numberDefault),
                      c.number);
            break;
        case Read::SecureSection:
            EXPECT_EQ(
                runtime.ReadSectionInt(SettingsSection::SecureSettings, c.name, c.numberDefault),
                c.number);
            break;
        case Read::UserDword:
            EXPECT_EQ(
                runtime.ReadUserSettingDword(c.name, static_cast<std::uint32_t>(c.numberDefault)),
                static_cast<std::uint32_t>(c.number));
            break;
        case Read::UserText:
            EXPECT_EQ(runtime.ReadUserSettingString(c.name, c.textDefault), c.text);
            break;
        }
        if (c.boxLine == 0) {
            EXPECT_TRUE(fixture_.boxes.empty());
        } else {
            EXPECT_EQ(fixture_.boxes,
                      std::vector<std::string>{"QuarnRuntime, Line " + std::to_string(c.boxLine)});
        }
    }

    // Machine-wide writes create their keys.
    EXPECT_TRUE(runtime.WriteSettingInt("Proxy\\WOPPROXY", -1));
    EXPECT_EQ(runtime.ReadSettingInt("Proxy\\WOPPROXY", 99), -1);
    EXPECT_TRUE(runtime.WriteSettingString("Proxy\\WOPPROXYNAME", "proxy"));
    EXPECT_EQ(runtime.ReadSettingString("Proxy\\WOPPROXYNAME", "-1"), "proxy");
    EXPECT_TRUE(runtime.WriteUserSettingString("Proxy\\PROXY_USERNAME", "NOT_SET"));
    EXPECT_EQ(runtime.ReadUserSettingString("Proxy\\PROXY_USERNAME", ""), "NOT_SET");
}

TEST_F(RuntimeTest, ReleaseOnceTooOftenOnlyShowsTheBox) {
    fixture_.Start();
    // Two starts need two releases; after the first release the runtime is still current.
    fixture_.Start();
    fixture_.Release();
    ASSERT_NE(CurrentRuntime(), nullptr); // one user is left
    fixture_.Release();
    EXPECT_EQ(CurrentRuntime(), nullptr);
    EXPECT_TRUE(fixture_.boxes.empty());

    // Called directly, bypassing the fixture's count, which is already zero, so the destructor
    // releases nothing more afterwards.
    ReleaseRuntime();
    EXPECT_EQ(fixture_.boxes, std::vector<std::string>{"qvrt, Line 152"});
    EXPECT_EQ(CurrentRuntime(), nullptr);

    // The count did not go below zero: one start is balanced by one release again.
    fixture_.boxes.clear();
    fixture_.Start();
    EXPECT_NE(CurrentRuntime(), nullptr);
    fixture_.Release();
    EXPECT_EQ(CurrentRuntime(), nullptr);
    EXPECT_TRUE(fixture_.boxes.empty());
}

TEST_F(RuntimeTest, RuntimeAskedForBeforeTheStart) {
    // Asking before any start creates an initialized runtime and raises one box. A later Start
    // returns that same object, and a single Release ends it, so the early creation does not count
    // as a start.
    QuarnRuntime* runtime = GetRuntime();
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(fixture_.boxes, std::vector<std::string>{"qvrt, Line 92"});
    EXPECT_TRUE(runtime->IsInitialized());
    // A later start takes it over, and the last release ends it.
    fixture_.boxes.clear();
    EXPECT_EQ(&fixture_.Start(), runtime);
    fixture_.Release();
    EXPECT_EQ(CurrentRuntime(), nullptr);
    EXPECT_TRUE(fixture_.boxes.empty());
}

TEST_F(RuntimeTest, DataDirectoryMarkedInaccessible) {
    Install(sandbox_ / "daten", sandbox_ / "daten/Basis/qv32gl.ini");
    // Constructed and initialized directly rather than through StartRuntime, so the fixture's
    // count stays zero. The flag points the data directory at INACCESSIBLE_DATA_DIRECTORY below
    // Pfad, even though Daten and the settings file exist.
    QuarnRuntime runtime(QuarnRuntime::kSourceCurrentKey | QuarnRuntime::kFlagDataInaccessible);
    ASSERT_TRUE(runtime.Initialize());
    EXPECT_EQ(runtime.GetDataDirectory(),
              sandbox_ / "Programme/Quarn/INACCESSIBLE_DATA_DIRECTORY/");
    EXPECT_FALSE(runtime.IsDataDirectoryAccessible());
    std::string basis = "stale";
    EXPECT_FALSE(runtime.TryGetBasisDirectory(basis));
    EXPECT_EQ(basis, "");
    EXPECT_TRUE(fixture_.boxes.empty());
    (void)runtime.GetBasisDirectory();
    EXPECT_EQ(fixture_.boxes, std::vector<std::string>{"QuarnRuntime, Line 1222"});
}

} // namespace
