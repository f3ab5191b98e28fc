// Facts about the machine, the user and the session, as the system gives them.
#include "platform/sysinfo.h"

#include <string>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(SysinfoWin, NamesOfTheComputerAndTheUser) {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(::GetComputerNameW(computer, &length));
    const std::string name = platform::ComputerName();
    ASSERT_EQ(name.size(), length);
    EXPECT_LE(name.size(), 15u);
    const std::string account = platform::AccountName();
    EXPECT_FALSE(account.empty());
    const std::string sam = platform::SamCompatibleUserName();
    const std::size_t slash = sam.find('\\');
    ASSERT_NE(slash, std::string::npos) << sam;
    EXPECT_EQ(sam.substr(slash + 1), account);
}

TEST(SysinfoWin, VersionRecordAndMachine) {
    platform::OsVersionRecord record;
    ASSERT_TRUE(platform::GetOsVersionRecord(&record));
    EXPECT_EQ(record.platformId, 2u); // the NT family
    EXPECT_GE(record.major, 6u);
    EXPECT_GT(record.build, 0u);
    // This build is a 64-bit program, so the machine is a 64-bit one: the program, a 32-bit one,
    // would run there as a 32-bit process on a 64-bit system.
    if constexpr (sizeof(void*) == 8) {
        EXPECT_TRUE(platform::IsWow64Process());
    }
}

TEST(SysinfoWin, SessionAndLocaleNames) {
    std::string client = "old";
    DWORD expected = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &expected));
    EXPECT_EQ(platform::SessionId(&client), expected);
    EXPECT_NE(client, "old");
    for (const std::string& locale :
         {platform::UserDefaultLocaleName(), platform::UserUiLanguageName()}) {
        SCOPED_TRACE(locale);
        ASSERT_GE(locale.size(), 2u);
        EXPECT_TRUE(locale.size() == 2 || locale[2] == '-');
    }
}

} // namespace
