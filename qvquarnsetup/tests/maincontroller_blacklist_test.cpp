// The Windows versions the current package refuses.
#include "platform/sysinfo.h"
#include "qvaux/kolvlibsystemos_identification.h"
#include "setupflowfixture.h"

namespace flowtest {
namespace {

namespace Os = CKOLVLib::System::Os;

// Replaces the OS version source and the WOW64 answer; TearDown clears both before the base
// TearDown, so later tests see the real system again.
class BlacklistTest : public SetupFlowTest {
protected:
    void TearDown() override {
        Os::SetOsVersionSource({});
        Os::SetIsWow64Override(std::nullopt);
        SetupFlowTest::TearDown();
    }
    // The fake source reports the given version with platformId 2 and the service pack text, and
    // always returns true.
    void RunOn(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
               std::string servicePack = {}) {
        Os::SetOsVersionSource([=](platform::OsVersionRecord* record) {
            record->major = major;
            record->minor = minor;
            record->build = build;
            record->platformId = 2;
            record->servicePack = servicePack;
            return true;
        });
        Os::SetIsWow64Override(true);
    }
    // An empty key deletes NusWindowsVersionOverride, and anything else writes it, so every case
    // sets the override state itself.
    void Override(const std::string& key) {
        if (key.empty()) {
            testsupport::DeleteValue(reg::RootKey::LocalMachine, kRootKey,
                                     "NusWindowsVersionOverride");
        } else {
            PutString(reg::RootKey::LocalMachine, kRootKey, "NusWindowsVersionOverride", key);
        }
    }
};

// Entries between semicolons are compared whole and with case: 6.2 reads as "8", which matches
// ";7;8;" but not ";81;"; the service pack text "Server" makes 6.1 read as "2008 R2" and 6.0 as a
// plain "2008"; an override takes the place of the found name and must match exactly, so "7 "
// fails.
TEST_F(BlacklistTest, WholeEntriesOfTheListAreMatched) {
    struct Case {
        const char* name;
        std::uint32_t major, minor, build;
        const char* servicePack;
        const char* override;
        const char* blacklist;
        bool refused;
    };
    const Case cases[] = {
        {"XP, first entry", 5, 1, 2600, "", "", ";XP;VISTA;", true},
        {"Vista, last entry", 6, 0, 6002, "", "", ";XP;VISTA;", true},
        {"Windows 10 not listed", 10, 0, 19045, "", "", ";XP;VISTA;", false},
        {"8 does not match 81", 6, 2, 9200, "", "", ";81;", false},
        {"8 matches 8", 6, 2, 9200, "", "", ";7;8;", true},
        {"81 not matched by 7", 6, 3, 9600, "", "", ";7;", false},
        {"2008 does not match 2008 R2", 6, 0, 6002, "Server", "", ";2008 R2;", false},
        {"2008 R2 matches", 6, 1, 7601, "Server", "", ";2008 R2;", true},
        {"no entries", 5, 1, 2600, "", "", ";;", false},
        {"case counts", 5, 1, 2600, "", "", ";xp;", false},
        {"override on any system", 10, 0, 19045, "", "XP", ";XP;VISTA;", true},
        {"override 7", 10, 0, 19045, "", "7", ";VISTA;7;", true},
        {"override 7 with a blank", 10, 0, 19045, "", "7 ", ";VISTA;7;", false},
        {"Windows 11", 10, 0, 22631, "", "", ";10;11;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOn(c.major, c.minor, c.build, c.servicePack);
        Override(c.override);
        EXPECT_EQ(MainController::WindowsVersionIsBlacklisted(c.blacklist), c.refused);
    }
}

// With platformId 0 the system is not recognised, and even a list naming XP, VISTA, 10 and 11
// refuses nothing.
TEST_F(BlacklistTest, UnknownSystemIsNeverRefused) {
    Os::SetOsVersionSource([](platform::OsVersionRecord* record) {
        record->platformId = 0;
        return true;
    });
    EXPECT_FALSE(MainController::WindowsVersionIsBlacklisted(";;"));
    EXPECT_FALSE(MainController::WindowsVersionIsBlacklisted(";XP;VISTA;10;11;"));
}

// With the override "XP" on Windows 10, the single INFO line names the real display name from
// GetWindowsVersion and then the override in brackets: "Found <name> (XP) on blacklist".
TEST_F(BlacklistTest, RefusalNamesTheRealSystemAndTheKey) {
    RunOn(10, 0, 19045);
    Override("XP");
    std::string displayName;
    ASSERT_TRUE(Os::GetWindowsVersion(nullptr, &displayName));
    testsupport::LogCapture log;
    EXPECT_TRUE(MainController::WindowsVersionIsBlacklisted(";XP;VISTA;"));
    const std::vector<std::string> lines = log.Take("on blacklist");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[INFO] [maincontroller]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("MainController::WindowsVersionIsBlacklisted"), std::string::npos);
    EXPECT_NE(lines[0].find("Found " + displayName + " (XP) on blacklist"), std::string::npos)
        << lines[0];
}

} // namespace
} // namespace flowtest
