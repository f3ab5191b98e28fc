/*
 * Tests how CKOLVLib::System::Os names the running system. From a version record, registry names
 * and the WOW64 answer it derives a version code, a display name, a key and a user-agent text. For
 * systems other than Windows it builds a name from a system description instead. The fixture swaps
 * the version source, the description source and the WOW64 answer through setters. It resets them,
 * together with the cached version, before and after each test, because a known result is kept.
 * Registry values are written for real through platform::registry while testsupport::Sandbox is
 * alive. A derived fixture checks the terminal session id, the client name and the debug lines
 * they log.
 */
#include "qvaux/kolvlibsystemos_identification.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/testing/session.h"
#include "platform/thread.h"
#include "qvaux/qvlogger.h"
#include "testsupport/logcapture.h"
#include "testsupport/testsupport.h"

namespace {

namespace Os = CKOLVLib::System::Os;
namespace reg = platform::registry;

// Registry values under this key supply the product name and release id that the identification
// reads.
constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class OsIdentificationTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSeams(); }
    void TearDown() override { ResetSeams(); }

    static void ResetSeams() {
        Os::SetOsVersionSource({});
        Os::SetSystemDescriptionSource({});
        Os::SetIsWow64Override(std::nullopt);
        // The cache must be cleared too, because a known version is kept across calls, as
        // AKnownResultIsKeptAndAnUnknownOneIsNot shows.
        Os::ResetWindowsVersionCache();
    }

    // The version record the next identification sees.
    static void UseRecord(platform::OsVersionRecord record) {
        // The record is captured by value, so the source keeps working after the caller's argument
        // is gone. This source reports success on every call.
        Os::SetOsVersionSource([record](platform::OsVersionRecord* out) {
            *out = record;
            return true;
        });
    }

    // Sets (or, with nullptr, removes) a value of the real "CurrentVersion" key.
    static void SetCurrentVersion(const char* name, const char* value,
                                  reg::View view = reg::View::Registry64,
                                  reg::ValueType type = reg::ValueType::String) {
        reg::Key key;
        // On failure, the ASSERT macros return only from this helper, not from the calling test.
        ASSERT_EQ(reg::Key::Create(reg::RootKey::LocalMachine, kCurrentVersionKey, view, &key), 0u);
        if (value == nullptr) {
            (void)key.DeleteValue(name);
            return;
        }
        // The stored bytes include the terminating zero. The 499-character name in the size test
        // therefore takes exactly 500 bytes.
        const std::string data = std::string(value) + '\0';
        ASSERT_EQ(key.SetValue(name, type, data.data(), data.size()), 0u);
    }

    testsupport::Sandbox sandbox_;
};

struct VersionCase {
    const char* label;
    platform::OsVersionRecord record;
    const char* productName; // nullptr: no value
    // As with productName, nullptr removes the value.
    const char* releaseId;
    bool wow64;
    // A code of 0 means not identified, and GetWindowsVersion then returns false.
    Os::WindowsVersionCode code;
    const char* displayName;
    // The key is empty for the families that have none.
    const char* key;
    // The user-agent text is empty where no name is given.
    const char* userAgent;
};

// Every row of the version table, the renamings of the newest versions and their boundaries.
const VersionCase kVersionCases[] = {
    // The Windows 95 family: no registry names, no 64-bit marker, low 16 bits of the build.
    {"95",
     {4, 0, 0x04000457, 1, ""},
     "Ignored",
     "1111",
     true,
     10,
     "Windows 95 (Build 1111)",
     "",
     "WINDOWS 95"},
    {"98", {4, 10, 1998, 1, ""}, nullptr, nullptr, false, 20, "Windows 98 (Build 1998)", "", ""},
    {"98 SE",
     {4, 10, 2222, 1, " A "},
     nullptr,
     nullptr,
     false,
     30,
     "Windows 98 Second Edition  A  (Build 2222)",
     "",
     "WINDOWS 98 SE"},
    {"ME",
     {4, 90, 3000, 1, ""},
     nullptr,
     nullptr,
     false,
     40,
     "Windows 98 Millenium Edition (Build 3000)",
     "",
     "WINDOWS ME"},
    // The NT family.
    {"NT 3.51",
     {3, 51, 1057, 2, ""},
     nullptr,
     nullptr,
     false,
     50,
     "Windows NT (32Bit) (Build 1057)",
     "",
     "WINDOWS NT"},
    {"NT 4",
     {4, 0, 1381, 2, "Service Pack 6"},
     nullptr,
     nullptr,
     true,
     50,
     "Windows NT Service Pack 6 (64Bit) (Build 1381)",
     "",
     "WINDOWS NT"},
    {"2000",
     {5, 0, 2195, 2, ""},
     nullptr,
     nullptr,
     true,
     60,
     "Windows 2000 (64Bit) (Build 2195)",
     "2000",
     "WINDOWS NT 5.0"},
    {"XP",
     {5, 1, 2600, 2, "Service Pack 3"},
     nullptr,
     nullptr,
     true,
     70,
     "Windows XP Service Pack 3 (64Bit) (Build 2600)",
     "XP",
     "WINDOWS NT 5.1 X64"},
    {"2003",
     {5, 2, 3790, 2, ""},
     nullptr,
     nullptr,
     false,
     80,
     "Windows 2003 Server (32Bit) (Build 3790)",
     "2003",
     "WINDOWS NT 5.2"},
    {"5.7",
     {5, 7, 1, 2, ""},
     nullptr,
     nullptr,
     false,
     70,
     "Windows XP (32Bit) (Build 1)",
     "XP",
     "WINDOWS NT 5.1"},
    {"Vista",
     {6, 0, 6002, 2, ""},
     nullptr,
     nullptr,
     false,
     90,
     "Windows Vista (32Bit) (Build 6002)",
     "VISTA",
     "WINDOWS NT 6.0"},
    {"2008",
     {6, 0, 6003, 2, "Server"},
     nullptr,
     nullptr,
     true,
     100,
     "Windows Server 2008 Server (64Bit) (Build 6003)",
     "2008",
     "WINDOWS 2008 SERVER X64"},
    {"7",
     {6, 1, 7601, 2, ""},
     "Windows 7 Professional",
     nullptr,
     true,
     110,
     "Windows 7 Professional (64Bit) (Build 7601)",
     "7",
     "WINDOWS NT 6.1 X64"},
    {"2008 R2",
     {6, 1, 7601, 2, "Server"},
     nullptr,
     nullptr,
     true,
     115,
     "Windows Server 2008 R2 Server (64Bit) (Build 7601)",
     "2008 R2",
     ""},
    {"8",
     {6, 2, 9200, 2, ""},
     nullptr,
     nullptr,
     false,
     120,
     "Windows 8 (32Bit) (Build 9200)",
     "8",
     "WINDOWS NT 6.2"},
    {"2012",
     {6, 2, 9200, 2, "Server"},
     nullptr,
     nullptr,
     false,
     130,
     "Windows Server 2012 Server (32Bit) (Build 9200)",
     "2012",
     "WINDOWS 2012 SERVER"},
    {"8.1",
     {6, 3, 9600, 2, ""},
     nullptr,
     nullptr,
     false,
     140,
     "Windows 8.1 (32Bit) (Build 9600)",
     "81",
     "WINDOWS NT 6.3"},
    {"2012 R2",
     {6, 3, 9600, 2, "Server"},
     nullptr,
     nullptr,
     false,
     145,
     "Windows Server 2012 R2 Server (32Bit) (Build 9600)",
     "2012 R2",
     ""},
    {"6.4",
     {6, 4, 9999, 2, ""},
     nullptr,
     nullptr,
     false,
     5000,
     "Windows NT 6.4 (32Bit) (Build 9999)",
     "NEW",
     ""},
    {"10 Pro",
     {10, 0, 19045, 2, ""},
     "Windows 10 Pro",
     "2009",
     true,
     150,
     "Windows 10 Pro 2009 (64Bit) (Build 19045)",
     "10",
     "WINDOWS NT 10.0 X64"},
    {"10 plain",
     {10, 0, 19045, 2, ""},
     nullptr,
     nullptr,
     false,
     150,
     "Windows 10 (32Bit) (Build 19045)",
     "10",
     "WINDOWS NT 10.0"},
    // "64" only in the build number still gives the marker.
    {"10 build 19064",
     {10, 0, 19064, 2, ""},
     nullptr,
     nullptr,
     false,
     150,
     "Windows 10 (32Bit) (Build 19064)",
     "10",
     "WINDOWS NT 10.0 X64"},
    {"11 named 10",
     {10, 0, 22000, 2, ""},
     "Windows 10 Home",
     "21H2",
     true,
     170,
     "Windows 11 Home 21H2 (64Bit) (Build 22000)",
     "11",
     ""},
    {"Server 2016",
     {10, 0, 14393, 2, ""},
     "Windows Server 2016 Standard",
     "1607",
     true,
     155,
     "Windows Server 2016 Standard 1607 (64Bit) (Build 14393)",
     "Server 2016",
     "WINDOWS SERVER 2016 X64"},
    {"Server 17762",
     {10, 0, 17762, 2, ""},
     "Windows Server 2016",
     nullptr,
     false,
     155,
     "Windows Server 2016 (32Bit) (Build 17762)",
     "Server 2016",
     "WINDOWS SERVER 2016"},
    {"Server 17763",
     {10, 0, 17763, 2, ""},
     "Windows Server 2019 Standard",
     nullptr,
     true,
     165,
     "Windows Server 2019 Standard (64Bit) (Build 17763)",
     "Server 2019",
     "WINDOWS SERVER 2019 X64"},
    {"Server 20348",
     {10, 0, 20348, 2, ""},
     "Windows Server 2022 Datacenter",
     nullptr,
     true,
     165,
     "Windows Server 2022 Datacenter (64Bit) (Build 20348)",
     "Server 2019",
     "WINDOWS SERVER 2019 X64"},
    {"Server 20437",
     {10, 0, 20437, 2, ""},
     "Windows Server",
     nullptr,
     false,
     165,
     "Windows Server (32Bit) (Build 20437)",
     "Server 2019",
     "WINDOWS SERVER 2019"},
    {"Server 20438",
     {10, 0, 20438, 2, ""},
     "Windows Server",
     nullptr,
     true,
     175,
     "Windows Server (64Bit) (Build 20438)",
     "Server 2022",
     ""},
    {"Server on 11",
     {10, 0, 25398, 2, ""},
     "Windows Server 2019 Datacenter",
     nullptr,
     true,
     175,
     "Windows Server 2022 Datacenter (64Bit) (Build 25398)",
     "Server 2022",
     ""},
    {"10.1",
     {10, 1, 100, 2, ""},
     nullptr,
     nullptr,
     false,
     5000,
     "Windows NT 10.1 (32Bit) (Build 100)",
     "NEW",
     ""},
    {"11",
     {11, 0, 30000, 2, ""},
     nullptr,
     nullptr,
     false,
     170,
     "Windows 11 (32Bit) (Build 30000)",
     "11",
     ""},
    {"12.3",
     {12, 3, 1, 2, "SP"},
     nullptr,
     nullptr,
     false,
     5000,
     "Windows NT 12.3 SP (32Bit) (Build 1)",
     "NEW",
     ""},
    {"2.0",
     {2, 0, 1, 2, ""},
     nullptr,
     nullptr,
     false,
     5000,
     "Windows NT 2.0 (32Bit) (Build 1)",
     "NEW",
     ""},
    // A platform that is not Windows is no Windows version, whatever the registry says; it is
    // named by its own description (see SystemsThatAreNotWindows).
    {"unknown platform",
     {10, 0, 19045, 0, ""},
     "Windows 10 Pro",
     "2009",
     true,
     0,
     "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64, x86_64",
     "",
     "DEBIAN 12; LINUX 6.1.0-18-AMD64 X86_64"},
};

// A fixed description of a system other than Windows, used where the record's platform id is not a
// Windows one.
platform::SystemDescription DebianTwelve() {
    return {"Debian GNU/Linux 12 (bookworm)", "debian", "12", "Linux", "6.1.0-18-amd64", "x86_64"};
}

// Worked rows from the table: the 95 family ignores the registry and WOW64 and shows only the low
// 16 bits of the build (0x04000457 gives 1111). Minor version 7 on major 5 counts as XP. Unknown
// NT versions get code 5000 and key "NEW". A product named "Windows 10" on build 22000 is renamed
// to Windows 11. Server builds up to 17762 give 155, builds 17763 to 20437 give 165, and builds
// from 20438 give 175. A "2019" product name on build 25398 becomes "2022".
TEST_F(OsIdentificationTest, EveryVersionIsNamed) {
    Os::SetSystemDescriptionSource([](platform::SystemDescription* out) {
        *out = DebianTwelve();
        return true;
    });
    // Each row starts from an empty cache with its own record, WOW64 answer and registry values,
    // so no row inherits a result.
    for (const VersionCase& c : kVersionCases) {
        SCOPED_TRACE(c.label);
        Os::ResetWindowsVersionCache();
        UseRecord(c.record);
        Os::SetIsWow64Override(c.wow64);
        SetCurrentVersion("ProductName", c.productName);
        SetCurrentVersion("ReleaseId", c.releaseId);

        // The code starts at -1, so the row proves the code is always written, with 0 on failure.
        Os::WindowsVersionCode code = -1;
        std::string name;
        EXPECT_EQ(Os::GetWindowsVersion(&code, &name), c.code != 0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(name, c.displayName);

        // "stale" proves the key is overwritten, with an empty string for families that have none.
        std::string key = "stale";
        std::string keyName;
        EXPECT_EQ(Os::GetWindowsVersionKey(&key, &keyName), c.code != 0);
        EXPECT_EQ(key, c.key);
        // The key call returns the same display name as GetWindowsVersion.
        EXPECT_EQ(keyName, c.displayName);
        // The X64 marker appears when WOW64 is reported, and also when "64" occurs in the build
        // number, as in build 19064.
        EXPECT_EQ(Os::GetUserAgentOsName(), c.userAgent);
    }
}

TEST_F(OsIdentificationTest, RegistryNamesMustBePlainTextsThatFitAndLiveInThe64BitView) {
    struct NameCase {
        const char* label;
        std::string value;
        reg::View view;
        reg::ValueType type;
        std::string expected;
    };
    const std::string fits(499, 'N'); // with its terminating zero, exactly 500 bytes
    const std::string tooLong(500, 'N');
    // Only a String value in the 64-bit view, at most 500 bytes with its zero, is used. A longer
    // value, an ExpandString, or a value only in the 32-bit view falls back to the name built from
    // the version numbers.
    const NameCase cases[] = {
        {"plain", "Windows 10 Pro", reg::View::Registry64, reg::ValueType::String,
         "Windows 10 Pro (64Bit) (Build 19045)"},
        {"500 bytes", fits, reg::View::Registry64, reg::ValueType::String,
         fits + " (64Bit) (Build 19045)"},
        {"501 bytes", tooLong, reg::View::Registry64, reg::ValueType::String,
         "Windows 10 (64Bit) (Build 19045)"},
        {"expandable text", "Windows 10 Pro", reg::View::Registry64, reg::ValueType::ExpandString,
         "Windows 10 (64Bit) (Build 19045)"},
        {"32-bit view only", "Windows 10 Pro", reg::View::Registry32, reg::ValueType::String,
         "Windows 10 (64Bit) (Build 19045)"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Both views are cleared first, so a value left by an earlier row cannot be the one that
        // is read.
        SetCurrentVersion("ProductName", nullptr, reg::View::Registry64);
        SetCurrentVersion("ProductName", nullptr, reg::View::Registry32);
        SetCurrentVersion("ProductName", c.value.c_str(), c.view, c.type);
        Os::ResetWindowsVersionCache();
        UseRecord({10, 0, 19045, 2, ""});
        Os::SetIsWow64Override(true);
        std::string name;
        // A null code pointer is allowed when only the name is wanted.
        EXPECT_TRUE(Os::GetWindowsVersion(nullptr, &name));
        EXPECT_EQ(name, c.expected);
    }
}

TEST_F(OsIdentificationTest, AKnownResultIsKeptAndAnUnknownOneIsNot) {
    bool answer = false;
    // The record is filled even when the source reports failure, so the test shows that a failed
    // answer is not used.
    Os::SetOsVersionSource([&answer](platform::OsVersionRecord* record) {
        *record = {6, 1, 7601, 2, ""};
        return answer;
    });
    Os::SetIsWow64Override(false);
    Os::WindowsVersionCode code = -1;
    std::string name;
    EXPECT_FALSE(Os::GetWindowsVersion(&code, &name));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(name, "(unknown)");
    EXPECT_EQ(Os::GetUserAgentOsName(), "");

    // Because failures are not cached, the next call asks the source again.
    answer = true; // not cached: the next call asks again
    EXPECT_TRUE(Os::GetWindowsVersion(&code, &name));
    EXPECT_EQ(code, 110);

    // Known: kept, even when the system would now answer differently.
    SetCurrentVersion("ProductName", "Something Else");
    // The new product name is ignored because the earlier answer comes from the cache. The name
    // therefore has no product part, and with WOW64 false it says 32Bit.
    EXPECT_TRUE(Os::GetWindowsVersion(&code, &name));
    EXPECT_EQ(code, 110);
    EXPECT_EQ(name, "Windows 7 (32Bit) (Build 7601)");
}

TEST_F(OsIdentificationTest, SystemsThatAreNotWindows) {
    struct Case {
        const char* label;
        std::optional<platform::SystemDescription> system;
        const char* displayName;
        const char* userAgent;
    };
    platform::SystemDescription kernelOnly;
    kernelOnly.kernelName = "Linux";
    kernelOnly.kernelRelease = "6.1.0";
    platform::SystemDescription noVersion = DebianTwelve();
    // Clearing the version id and the architecture tests how the text joins around missing parts.
    noVersion.versionId.clear();
    noVersion.architecture.clear();
    // The display name joins the pretty name, the kernel name with its release, and the
    // architecture with commas, skipping missing parts. The user-agent text is upper case: the id
    // and version id, then "; ", then kernel name, release and architecture. Without a description
    // the name is "(unknown)" and the user-agent text is empty.
    const Case cases[] = {
        {"a distribution", DebianTwelve(),
         "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64, x86_64",
         "DEBIAN 12; LINUX 6.1.0-18-AMD64 X86_64"},
        {"only the kernel", kernelOnly, "Linux 6.1.0", "LINUX 6.1.0"},
        {"a rolling distribution on an unnamed machine", noVersion,
         "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64", "DEBIAN; LINUX 6.1.0-18-AMD64"},
        {"nothing known", std::nullopt, "(unknown)", ""},
    };
    // Platform id 0 marks the record as not Windows, so every row is named by its description.
    UseRecord({0, 0, 0, 0, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The lambda captures the row by reference and is called only within this iteration.
        Os::SetSystemDescriptionSource([&c](platform::SystemDescription* out) {
            *out = c.system.value_or(platform::SystemDescription{});
            return c.system.has_value();
        });
        Os::WindowsVersionCode code = -1;
        std::string name;
        EXPECT_FALSE(Os::GetWindowsVersion(&code, &name));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(name, c.displayName);
        std::string key = "stale";
        EXPECT_FALSE(Os::GetWindowsVersionKey(&key, nullptr));
        EXPECT_EQ(key, "") << "never on a blacklist";
        EXPECT_EQ(Os::GetUserAgentOsName(), c.userAgent);
    }
}

// The real sources, restored by SetUp, are used here, so the name comes from this machine's own
// description and contains its kernel release.
TEST_F(OsIdentificationTest, ThisMachineIsNamedByItsOwnDescription) {
    platform::SystemDescription system;
    ASSERT_TRUE(platform::GetSystemDescription(&system));
    std::string name;
    EXPECT_FALSE(Os::GetWindowsVersion(nullptr, &name));
    EXPECT_NE(name, "(unknown)");
    EXPECT_NE(name.find(system.kernelRelease), std::string::npos) << name;
    EXPECT_NE(Os::GetUserAgentOsName(), "");
}

TEST_F(OsIdentificationTest, Wow64AnswerCanBeReplaced) {
    // Without an override, the answer comes from the platform's own WOW64 check.
    EXPECT_EQ(Os::IsWow64(), platform::IsWow64Process());
    Os::SetIsWow64Override(false);
    EXPECT_FALSE(Os::IsWow64());
    Os::SetIsWow64Override(true);
    EXPECT_TRUE(Os::IsWow64());
}

TEST_F(OsIdentificationTest, ComputerAndUserNames) {
    const std::string computer = Os::GetComputerName();
    // At most 15 characters, and equal to the platform's computer name.
    EXPECT_LE(computer.size(), 15u);
    EXPECT_EQ(computer, platform::ComputerName());
    const std::string user = Os::GetUserName();
    EXPECT_EQ(user, platform::SamCompatibleUserName());
    // The SAM-compatible form puts a backslash between the domain and the user.
    EXPECT_NE(user.find('\\'), std::string::npos) << user;
}

class SessionIdTest : public OsIdentificationTest {
protected:
    void SetUp() override {
        OsIdentificationTest::SetUp();
        // The client name is only looked up in a session with a known id.
        std::string why;
        // Skips the test when no visible session can be ensured; why carries the reason into the
        // skip message.
        if (!platform::testing::EnsureVisibleSession(&why)) {
            GTEST_SKIP() << why;
        }
        // The logger is reset before the capture is installed, and TearDown removes the capture
        // before resetting again.
        QvLogResetForTesting();
        log_.emplace();
    }
    void TearDown() override {
        log_.reset();
        QvLogResetForTesting();
        OsIdentificationTest::TearDown();
    }

    // The message texts of the collected lines of GetTerminalServerSessionId on this thread (the
    // log writer's thread asks for the session too when it builds its information block).
    std::vector<std::string> Messages() {
        std::vector<std::string> messages;
        // Only lines of this thread count. The bracketed thread id starts at character 13 of each
        // line.
        const std::string thread = "[" + std::to_string(platform::CurrentThreadId()) + "] ";
        // The second check in RemoteClientIsNamedAndLoggedAtDetailedLevels expects only two lines.
        // Each call therefore sees only the lines collected since the previous one.
        for (const std::string& line : log_->Take()) {
            if (line.size() < 13 || line.compare(13, thread.size(), thread) != 0) {
                continue;
            }
            // A line must carry the DEBUG2 level and the kolvlibsystemos module. The message is
            // whatever follows the function tag.
            const std::string marker = "] [DEBUG2] [kolvlibsystemos] [";
            const std::string function = "[CKOLVLib::System::Os::GetTerminalServerSessionId,s] - ";
            const std::size_t at = line.find(function);
            if (line.find(marker) == std::string::npos || at == std::string::npos) {
                continue;
            }
            std::string message = line.substr(at + function.size());
            // The trailing CR LF is stripped, so the messages compare as plain text.
            if (message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0) {
                message.resize(message.size() - 2);
            }
            messages.push_back(message);
        }
        return messages;
    }

    // Installed once the logger is reset, removed before it is reset again.
    std::optional<testsupport::LogCapture> log_;
};

TEST_F(SessionIdTest, RemoteClientIsNamedAndLoggedAtDetailedLevels) {
    // The client name comes from SSH_CLIENT up to its first space. SSH_CONNECTION is removed so
    // that only SSH_CLIENT can supply it.
    testsupport::ScopedEnv client("SSH_CLIENT", "10.1.2.3 50000 22");
    testsupport::ScopedEnv connection("SSH_CONNECTION", std::nullopt);
    // DEBUG2 lets the detailed lines through to the capture.
    QvLogSetOverrideLevel(QVLOG_DEBUG2);

    std::string name = "stale";
    const std::uint32_t id = Os::GetTerminalServerSessionId(&name);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(name, "10.1.2.3");
    // When a name is wanted, the library and session lines are followed by the client lookup and a
    // summary with the id and the name.
    const std::vector<std::string> expected = {
        "Loading Library advapi32.",
        "Determining Session-Id.",
        "Loading Library Wtsapi32.",
        "Determining TS client name.",
        "GetTerminalServerSessionId: Found session-Id " + std::to_string(id) +
            " and TS client name '10.1.2.3'",
    };
    EXPECT_EQ(Messages(), expected);

    // Without a wanted client name only the session id is determined.
    EXPECT_EQ(Os::GetTerminalServerSessionId(), id);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Loading Library advapi32.", "Determining Session-Id."}));
}

TEST_F(SessionIdTest, LocalSessionHasNoClientAndNothingIsLoggedAtInfo) {
    testsupport::ScopedEnv client("SSH_CLIENT", std::nullopt);
    testsupport::ScopedEnv connection("SSH_CONNECTION", std::nullopt);
    // At INFO the DEBUG2 lines are not written, so nothing is collected.
    QvLogSetOverrideLevel(QVLOG_INFO);
    std::string name = "stale";
    Os::GetTerminalServerSessionId(&name);
    // Without the SSH variables the client name is set to empty, replacing "stale".
    EXPECT_EQ(name, "");
    EXPECT_TRUE(Messages().empty());
}

} // namespace
