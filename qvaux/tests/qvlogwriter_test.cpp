/*
 * Tests for the log writer, its information block and its folder cleanup, run against a sandbox
 * folder that the machine logging registry key names as LogFilePath. The fixture resets the global
 * logging state before and after each test and undoes the clock, program argument and OS version
 * overrides that tests install. The writer does its work on its own thread, so checks on file
 * contents poll through Eventually until the expected text appears or a deadline passes. Cleanup
 * tests drive QvLoggerCleanup directly with file ages, file sizes and the MaxSize, MaxAge and
 * LastCleanup registry values. The last tests log from several threads through QvLog and check
 * what QvLibraryCleanup leaves in the files.
 */
#include "qvaux/qvlogwriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/fileversion.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/session.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "qvaux/kolvlibsystemos_identification.h"
#include "qvaux/strformat.h"
#include "testsupport/files.h"
#include "testsupport/localclock.h"
#include "testsupport/registryvalues.h"
#include "testsupport/testsupport.h"

namespace {

namespace reg = platform::registry;
namespace Os = CKOLVLib::System::Os;

// Registry key under the local machine hive that holds LogFilePath, MaxSize, MaxAge and
// LastCleanup; tests write these values and read LastCleanup back.
constexpr const char* kLoggingKey = "SOFTWARE\\Velmora\\QuarnV4\\Settings\\Logging";
constexpr reg::RootKey kMachine = reg::RootKey::LocalMachine;

using testsupport::DeleteValue;
using testsupport::LocalClock;
using testsupport::PutDword;
using testsupport::PutString;

// Returns the value's bytes as text, or the markers "<no key>" and "<absent>", so a comparison can
// tell a missing key or value apart from any real string.
std::string ReadLoggingString(const char* name) {
    reg::Key key;
    if (reg::Key::Open(reg::RootKey::LocalMachine, kLoggingKey, reg::View::Default,
                       reg::Access::Read, &key) != 0) {
        return "<no key>";
    }
    std::vector<std::uint8_t> data;
    if (key.QueryValue(name, nullptr, &data) != 0) {
        return "<absent>";
    }
    // Registry string data carries a terminating zero byte; cutting at the first zero drops it,
    // and a buffer with no zero is taken whole.
    return std::string(data.begin(), std::find(data.begin(), data.end(), std::uint8_t{0}));
}

// Log file names end with the process id, so expected names are built from it.
std::string Pid() {
    return std::to_string(platform::CurrentProcessId());
}

// Waits (bounded) for something the writer thread does; the bound only keeps a broken writer from
// hanging the test.
bool Eventually(const std::function<bool()>& condition) {
    // Polls every 20 ms for up to 20 seconds and returns false on timeout, which lets the caller's
    // ASSERT report the failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A missing file reads as empty, so polling before the writer has created the file simply tries
// again instead of failing the test.
std::string ReadIfExists(const std::string& path) {
    if (!testsupport::PathExists(path)) {
        return {};
    }
    return testsupport::ReadFileOrFail(path);
}

bool FileContains(const std::string& path, const std::string& text) {
    return ReadIfExists(path).find(text) != std::string::npos;
}

std::set<std::string> FileNames(const std::string& folder) {
    const std::vector<std::string> names = testsupport::FolderNames(folder);
    return std::set<std::string>(names.begin(), names.end());
}

// Counts occurrences that do not overlap, because the search resumes after each match; for example
// "aaaa" holds "aa" twice.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Each test gets a fresh sandbox whose "logs/" folder is the configured log folder; folder_ ends
// in a slash, so expected paths are folder_ plus a file name.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting first clears any logger state left by earlier tests before LogFilePath is
        // pointed at this test's folder.
        QvLogResetForTesting();
        folder_ = sandbox_ / "logs/";
        testsupport::MakeDirectories(folder_);
        PutString(kMachine, kLoggingKey, "LogFilePath", folder_);
    }
    void TearDown() override {
        // Undoes every global override a test may install, so no test's clock, arguments or OS
        // data leak into the next test.
        QvLogResetForTesting();
        platform::ClearClockOverride();
        platform::SetProgramArguments(0, nullptr);
        Os::SetOsVersionSource({});
        Os::SetIsWow64Override(std::nullopt);
        Os::ResetWindowsVersionCache();
    }

    // The time of day follows the test; the tick count only when `ticks` is set.
    void SetClock(platform::SystemTime now, bool controlTicks = false) {
        // The time is kept as a raw count in an atomic that the lambda reads on each call, so the
        // writer thread can read the clock while the test thread changes it.
        now_.store(now.time_since_epoch().count());
        platform::SetClockOverride(
            controlTicks ? std::function<std::uint64_t()>([this] { return ticks_.load(); })
                         : std::function<std::uint64_t()>(),
            [this] { return platform::SystemTime(platform::SystemTime::duration(now_.load())); });
    }

    testsupport::Sandbox sandbox_;
    std::string folder_;
    // Tick counter in milliseconds used only when SetClock is called with controlTicks; it starts
    // at 1000000, already past the cleanup's first 600000 ms wait.
    std::atomic<std::uint64_t> ticks_{1000000};
    std::atomic<platform::SystemTime::rep> now_{0};
};

TEST_F(WriterTest, FirstFileIsNamedAfterTheCreationTimeAndADayChangeBeginsANewFile) {
    // A file started at process start is named after the creation time; one started by a day
    // change is named after that day's midnight.
    SetClock(LocalClock(2024, 3, 5, 14, 3, 7));
    platform::LocalTime creation = platform::GetLocalTime();
    EXPECT_EQ(QvLogFileName(creation, QvLogFileStart::eProcessStart),
              folder_ + "2024-03-05_14-03-07_qvaux_tests_" + Pid() + ".log");
    EXPECT_EQ(QvLogFileName(creation, QvLogFileStart::eDayChange),
              folder_ + "2024-03-05_00-00-00_qvaux_tests_" + Pid() + ".log");

    const std::string first = folder_ + "2024-03-05_14-03-07_qvaux_tests_" + Pid() + ".log";
    const std::string second = folder_ + "2024-03-06_00-00-00_qvaux_tests_" + Pid() + ".log";
    {
        QvLogWriter writer;
        // The clock moves to just before midnight after the writer exists; the first line still
        // goes to the file named after the 14:03:07 creation time.
        SetClock(LocalClock(2024, 3, 5, 23, 59, 58));
        writer.Submit("line one\r\n");
        ASSERT_TRUE(Eventually([&] { return FileContains(first, "line one\r\n"); }));
        // Crossing midnight sends the next line to a new file named 2024-03-06_00-00-00.
        SetClock(LocalClock(2024, 3, 6, 0, 0, 1));
        writer.Submit("line two\r\n");
        ASSERT_TRUE(Eventually([&] { return FileContains(second, "line two\r\n"); }));
    }
    const std::string firstText = testsupport::ReadFileOrFail(first);
    // rfind with position 0 is a starts-with check: the file must begin with its information
    // block.
    EXPECT_EQ(firstText.rfind("Current date: 2024-03-05\r\n"
                              "Timestamp of process start: 2024-03-05 14:03:07\r\n",
                              0),
              0u);
    EXPECT_EQ(firstText.find("line two"), std::string::npos);
    const std::string secondText = testsupport::ReadFileOrFail(second);
    // The new day's file shows the new current date but keeps the original process start time.
    EXPECT_EQ(secondText.rfind("Current date: 2024-03-06\r\n"
                               "Timestamp of process start: 2024-03-05 14:03:07\r\n",
                               0),
              0u);
    // The information block ends with a "-----" line, and the logged line follows it directly as
    // the file's last text.
    const std::string end = "-----\r\nline two\r\n";
    ASSERT_GE(secondText.size(), end.size());
    EXPECT_EQ(secondText.substr(secondText.size() - end.size()), end);
}

TEST_F(WriterTest, NoLogFolderNoFile) {
    // A name is still produced even when the folder is later removed, so the lost line is caused
    // by the missing folder alone.
    EXPECT_FALSE(QvLogFileName(platform::GetLocalTime(), QvLogFileStart::eProcessStart).empty());
    ASSERT_TRUE(platform::RemoveEmptyDirectory(folder_));
    // A configured folder that does not exist is not created: nothing can be written.
    {
        QvLogWriter writer;
        writer.Submit("lost\r\n");
        // Waiting until the writer thread has started gives it the chance to try the write before
        // the writer is destroyed.
        ASSERT_TRUE(Eventually([&] { return writer.WaitForThreadStart(0); }));
    }
    // The writer never creates the configured folder itself.
    EXPECT_FALSE(testsupport::PathExists(folder_));
}

TEST_F(WriterTest, InformationBlock) {
    // The client name is only looked up in a session with a known id.
    std::string why;
    if (!platform::testing::EnsureVisibleSession(&why)) {
        GTEST_SKIP() << why;
    }
    SetClock(LocalClock(2024, 3, 5, 14, 3, 7));
    const platform::LocalTime creation = platform::GetLocalTime();
    const std::string program = platform::ModulePath();
    platform::FileVersion version;
    ASSERT_TRUE(platform::GetFileVersion(program, &version));
    // The built block carries a placeholder where the date goes; the files in other tests show
    // that line filled with the day's date.
    const std::string head = "Current date: $QVH_DT_PLACEHOLDER$\r\n"
                             "Timestamp of process start: 2024-03-05 14:03:07\r\n"
                             "Executable: " +
                             program + "\r\n" +
                             StrFormat("Executable version: %d.%d.%d.%d\r\n", version.major,
                                       version.minor, version.build, version.revision) +
                             "Library: (linked into the program)\r\n"
                             "Library version: static, may be revised below\r\n"
                             "Computer: " +
                             Os::GetComputerName() + "\r\n";
    const std::string user = "User: " + Os::GetUserName() + "\r\n";
    std::string thisSystem;
    // The cache is reset so the real system description is computed before any case installs a
    // version source.
    Os::ResetWindowsVersionCache();
    (void)Os::GetWindowsVersion(nullptr, &thisSystem);
    // A real OS description is needed, since the first case expects it verbatim.
    ASSERT_NE(thisSystem, "(unknown)");

    // The first argument is the program itself and is not listed; with no further arguments no
    // Parameters line appears.
    const char* bare[] = {"/opt/quarn/setup"};
    // Values after the colon in the later arguments are expected masked as "***" in the Parameters
    // line.
    const char* withKey[] = {"/opt/quarn/setup", "/KEY:abc", "/X:abc"};
    struct Case {
        const char* label;
        std::optional<platform::OsVersionRecord> record;
        const char* client;
        std::vector<const char*> arguments;
        std::string tail;
    };
    // The second case pairs a Windows 10 build 19045 record with the forced WOW64 answer, giving
    // "Windows 10 (64Bit) (Build 19045)", and shows only the first field of SSH_CLIENT, the
    // address, as the terminal server client.
    const Case cases[] = {
        {"this machine, local, no parameters",
         std::nullopt,
         nullptr,
         {std::begin(bare), std::end(bare)},
         "Operating system: " + thisSystem + "\r\n" + user +
             "Terminal server client: none\r\n-----\r\n"},
        {"Windows 10, remote, parameters",
         platform::OsVersionRecord{10, 0, 19045, 2, ""},
         "10.1.2.3 50000 22",
         {std::begin(withKey), std::end(withKey)},
         "Operating system: Windows 10 (64Bit) (Build 19045)\r\n" + user +
             "Terminal server client: 10.1.2.3\r\nParameters: /KEY:*** /X:***\r\n-----\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case resets the version cache so a record from the previous case cannot be reused.
        Os::ResetWindowsVersionCache();
        Os::SetIsWow64Override(true);
        if (c.record) {
            const platform::OsVersionRecord record = *c.record;
            Os::SetOsVersionSource([record](platform::OsVersionRecord* out) {
                *out = record;
                return true;
            });
        } else {
            Os::SetOsVersionSource({});
        }
        // Both SSH variables are set per case, SSH_CONNECTION to no value, so SSH_CLIENT alone
        // decides between "none" and an address.
        testsupport::ScopedEnv client("SSH_CLIENT", c.client ? std::optional<std::string>(c.client)
                                                             : std::nullopt);
        testsupport::ScopedEnv connection("SSH_CONNECTION", std::nullopt);
        // Program arguments come from the case's array; TearDown clears them again.
        platform::SetProgramArguments(static_cast<int>(c.arguments.size()), c.arguments.data());
        EXPECT_EQ(QvLogBuildInformationBlock(creation), head + c.tail);
    }
}

TEST_F(WriterTest, EnvironmentOnlyAtDetailedLevelsAndSecretsMasked) {
    const platform::LocalTime creation = platform::GetLocalTime();
    const struct {
        const char* name;
        const char* value;
        const char* shown;
    } variables[] = {
        {"QUARN_TEST_API_KEY", "abc123", "QUARN_TEST_API_KEY=******"},
        {"quarn_test_token", "t0k3n", "quarn_test_token=*****"},
        {"QUARN_TEST_SECRET", "", "QUARN_TEST_SECRET="},
        {"Quarn_Test_Password", "hunter2", "Quarn_Test_Password=*******"},
        {"QUARN_TEST_PASSWD", "p=q", "QUARN_TEST_PASSWD=***"},
        {"QUARN_TEST_CREDENTIALS", "user:pw", "QUARN_TEST_CREDENTIALS=*******"},
        {"QUARN_PROXY_AUTH", "basic xyz", "QUARN_PROXY_AUTH=*********"},
        {"QUARN_TEST_PLAIN", "visible", "QUARN_TEST_PLAIN=visible"},
    };
    // Each ScopedEnv lives in the vector until the test ends, so all the variables stay set for
    // every block built below.
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> environment;
    for (const auto& v : variables) {
        environment.push_back(std::make_unique<testsupport::ScopedEnv>(v.name, v.value));
    }

    // At INFO level the block leaves out the environment entirely.
    QvLogSetOverrideLevel(QVLOG_INFO);
    std::string block = QvLogBuildInformationBlock(creation);
    EXPECT_EQ(block.find("Environment block below:"), std::string::npos);
    EXPECT_EQ(block.find("QUARN_TEST_PLAIN"), std::string::npos);

    for (const int level : {QVLOG_DEBUG1, QVLOG_DEBUG2}) {
        SCOPED_TRACE(level);
        QvLogSetOverrideLevel(level);
        block = QvLogBuildInformationBlock(creation);
        const std::size_t heading = block.find("Terminal server client: ");
        ASSERT_NE(heading, std::string::npos);
        // The environment heading is searched for after the terminal server client line, so it
        // must come after that line.
        const std::size_t start = block.find("\r\nEnvironment block below:", heading);
        ASSERT_NE(start, std::string::npos) << block;
        // The first variable stands on the heading's line, each further one on a line of its own.
        const std::vector<std::string> strings = platform::EnvironmentStrings();
        ASSERT_FALSE(strings.empty());
        // Starting the '=' search at index 1 keeps a leading '=' as part of the name, so an entry
        // like "=C:=C:\x" yields the name "=C:".
        const std::string firstName = strings.front().substr(0, strings.front().find('=', 1));
        // 26 is the length of "\r\nEnvironment block below:", so the first variable's name must
        // follow the colon directly on the heading's line.
        EXPECT_EQ(block.compare(start + 26, firstName.size(), firstName), 0) << block;
        // Total CRLFs equal those up to and including the heading's leading CRLF, plus one ending
        // each variable, plus one for the closing "-----" line.
        EXPECT_EQ(Count(block, "\r\n"),
                  Count(block.substr(0, start + 2), "\r\n") + strings.size() + 1);
        for (const auto& v : variables) {
            SCOPED_TRACE(v.name);
            // Each shown form must stand on a whole line by itself, which also checks that the
            // value was not shortened or extended.
            EXPECT_NE(block.find("\r\n" + std::string(v.shown) + "\r\n"), std::string::npos);
        }
        // No raw secret value may appear anywhere in the block.
        for (const char* secret : {"abc123", "t0k3n", "hunter2", "p=q", "user:pw", "basic xyz"}) {
            EXPECT_EQ(block.find(secret), std::string::npos) << secret;
        }
        // 7 is the length of "-----\r\n", which must end the block.
        EXPECT_EQ(block.substr(block.size() - 7), "-----\r\n");
    }
}

TEST_F(WriterTest, ADeletedFileIsBegunAgainWithAFreshInformationBlock) {
    SetClock(LocalClock(2024, 3, 5, 14, 3, 7));
    const std::string file = folder_ + "2024-03-05_14-03-07_qvaux_tests_" + Pid() + ".log";
    // This writer stays alive for the whole test, so the second line must make it notice the file
    // has gone.
    QvLogWriter writer;
    writer.Submit("first\r\n");
    ASSERT_TRUE(Eventually([&] { return FileContains(file, "first\r\n"); }));
    // Deleted from outside, as a user may, whether the writer has it open or not.
    testsupport::RemoveTree(file);
    ASSERT_FALSE(testsupport::PathExists(file));
    writer.Submit("second\r\n");
    ASSERT_TRUE(Eventually([&] { return FileContains(file, "second\r\n"); }));
    const std::string text = testsupport::ReadFileOrFail(file);
    EXPECT_EQ(text.rfind("Current date: 2024-03-05\r\n", 0), 0u);
    // The recreated file holds exactly one information block, and the line written before the
    // deletion is gone with the old file.
    EXPECT_EQ(Count(text, "-----\r\n"), 1u);
    EXPECT_EQ(text.find("first"), std::string::npos);
}

TEST_F(WriterTest, TwoWritersInOneProcess) {
    SetClock(LocalClock(2024, 3, 5, 14, 3, 7));
    // The first writer is on the heap so the test can destroy it while the second writer lives on.
    auto first = std::make_unique<QvLogWriter>();
    SetClock(LocalClock(2024, 3, 5, 14, 3, 9));
    QvLogWriter second;
    const std::string firstFile = folder_ + "2024-03-05_14-03-07_qvaux_tests_" + Pid() + ".log";
    const std::string secondFile = folder_ + "2024-03-05_14-03-09_qvaux_tests_" + Pid() + ".log";

    first->Submit("from the first\r\n");
    second.Submit("from the second\r\n");
    // Only the writer created first owns the log; the second writer's line is written by the
    // owner's thread into the owner's file.
    EXPECT_TRUE(first->IsOwner());
    EXPECT_FALSE(second.IsOwner());
    EXPECT_TRUE(first->IsThreadStarted());
    EXPECT_FALSE(second.IsThreadStarted());
    // Destroying the owner writes what it was given; the second writer's own file does not exist
    // yet.
    first.reset(); // writes what it was given, then leaves the slot empty

    const std::string firstText = testsupport::ReadFileOrFail(firstFile);
    EXPECT_NE(firstText.find("from the first\r\n"), std::string::npos);
    EXPECT_NE(firstText.find("from the second\r\n"), std::string::npos);
    EXPECT_FALSE(testsupport::PathExists(secondFile));

    // With the slot empty, the next Submit makes the second writer the owner and starts its
    // thread; its file is named after its own 14:03:09 creation time.
    second.Submit("taken over\r\n");
    EXPECT_TRUE(second.IsOwner());
    EXPECT_TRUE(second.IsThreadStarted());
    ASSERT_TRUE(Eventually([&] { return FileContains(secondFile, "taken over\r\n"); }));
    EXPECT_EQ(testsupport::ReadFileOrFail(firstFile).find("taken over"), std::string::npos);
}

TEST_F(WriterTest, AFullQueueMakesSubmitWaitInsteadOfGrowingOrDropping) {
    constexpr std::size_t kSoft = 500;
    constexpr std::size_t kHard = 1000;
    constexpr int kLines = 5000;
    // Small soft and hard queue limits make the limit easy to reach; the guard below resets them
    // with (0, 0) on every exit from the test, even after a failed assertion.
    QvLogWriter::SetQueueLimitsForTesting(kSoft, kHard);
    struct RestoreLimits {
        ~RestoreLimits() { QvLogWriter::SetQueueLimitsForTesting(0, 0); }
    } restore;

    SetClock(LocalClock(2024, 3, 5, 14, 3, 7));
    const std::string file = folder_ + "2024-03-05_14-03-07_qvaux_tests_" + Pid() + ".log";
    auto writer = std::make_unique<QvLogWriter>();
    writer->Submit("first\r\n");
    ASSERT_TRUE(Eventually([&] { return FileContains(file, "first\r\n"); }));

    // Nobody may write the file meanwhile: the writer's batches fail and are tried again.
    // (The writer may still be closing the file.)
    auto blocker = std::make_unique<platform::File>();
    // Opening with no sharing keeps the writer from writing the file; it is retried because the
    // writer may still hold the file.
    ASSERT_TRUE(Eventually([&] {
        return blocker->Open(file, platform::FileAccess::Read, platform::FileShare::None,
                             platform::FileDisposition::OpenExisting);
    }));

    std::atomic<bool> submitted{false};
    std::atomic<std::size_t> longest{0};
    // The submitter pushes 5000 lines, far more than the hard limit of 1000, so Submit must wait
    // while the file is blocked.
    std::shared_ptr<platform::Thread> submitter = platform::Thread::Start(
        [&] {
            for (int i = 0; i < kLines; ++i) {
                writer->Submit("line " + std::to_string(i) + ";\r\n");
            }
            submitted.store(true);
            return 0u;
        },
        platform::ThreadStart::Running);
    ASSERT_TRUE(submitter);
    // Records the largest queue length seen; on failure compare_exchange_weak reloads seen, so the
    // loop stops once a larger value is already stored.
    const auto sample = [&] {
        const std::size_t queued = writer->QueuedLineCount();
        std::size_t seen = longest.load();
        while (queued > seen && !longest.compare_exchange_weak(seen, queued)) {
        }
        return queued;
    };
    // The queue fills to the hard limit while the submitter has not yet finished, so Submit is
    // waiting rather than dropping lines.
    ASSERT_TRUE(Eventually([&] { return sample() >= kHard; }));
    EXPECT_FALSE(submitted.load());
    // Releasing the file lets the writer drain the queue; sampling continues until the submitter
    // finishes.
    blocker.reset();
    while (submitter->Wait(1) == platform::WaitResult::Timeout) {
        sample();
    }
    writer.reset();

    // The queue never grew past the hard limit.
    EXPECT_LE(longest.load(), kHard);
    const std::string text = testsupport::ReadFileOrFail(file);
    for (int i = 0; i < kLines; i += 1) {
        ASSERT_NE(text.find("\r\nline " + std::to_string(i) + ";\r\n"), std::string::npos) << i;
    }
}

// One file made by a cleanup case; its size defaults to 10 bytes.
struct CleanupFile {
    const char* name;
    std::int64_t ageSeconds; // before "now"; negative: in the future
    std::uintmax_t size = 10;
};

// One cleanup scenario: nullopt limits are deleted from the registry, kept names the files
// expected to survive besides the folder.log directory, and stop is the stop flag's value before
// Pass.
struct CleanupCase {
    const char* label;
    std::optional<std::uint32_t> maxSize;
    std::optional<std::uint32_t> maxAge;
    std::vector<CleanupFile> files;
    std::set<std::string> kept;
    bool stop = false;
};

constexpr std::int64_t kDay = 86400;

const CleanupCase kCleanupCases[] = {
    {"default age limit 30 days",
     std::nullopt,
     std::nullopt,
     {{"a.log", 0},
      {"b.log", 29 * kDay},
      {"c.log", 31 * kDay - 1},
      {"d.log", 31 * kDay},
      {"e.log", 100 * kDay},
      {"f.txt", 100 * kDay},
      {"g.LOG", 100 * kDay}},
     {"a.log", "b.log", "c.log", "f.txt"}},
    {"MaxAge 0 keeps ages 0 and 1",
     std::nullopt,
     0u,
     {{"a.log", 10}, {"b.log", 2 * kDay - 1}, {"c.log", 2 * kDay}},
     {"a.log", "b.log"}},
    {"a file from the future is kept",
     std::nullopt,
     0u,
     {{"future.log", -10 * kDay}},
     {"future.log"}},
    {"MaxSize 0 means one million bytes, oldest first",
     0u,
     std::nullopt,
     {{"new.log", 0, 400000}, {"old.log", 5 * kDay, 400000}, {"mid.log", 3 * kDay, 400000}},
     {"new.log", "mid.log"}},
    {"exactly at the size limit",
     1u,
     std::nullopt,
     {{"a.log", 2 * kDay, 500000}, {"b.log", 1 * kDay, 500000}},
     {"a.log", "b.log"}},
    {"age first, then size",
     1u,
     10u,
     {{"old.log", 20 * kDay, 900000},
      {"x.log", 5 * kDay, 700000},
      {"y.log", 1 * kDay, 700000},
      {"z.log", 0, 200000}},
     {"y.log", "z.log"}},
    {"the newest file goes last",
     1u,
     std::nullopt,
     {{"a.log", 3 * kDay, 800000}, {"b.log", 2 * kDay, 800000}, {"c.log", 0, 1200000}},
     {}},
    {"MaxSize 2",
     2u,
     std::nullopt,
     {{"a.log", 3 * kDay, 800000}, {"b.log", 2 * kDay, 800000}, {"c.log", 0, 800000}},
     {"b.log", "c.log"}},
    {"stopping writer deletes nothing",
     std::nullopt,
     std::nullopt,
     {{"a.log", 100 * kDay}},
     {"a.log"},
     true},
};

// Every case uses its own folder under the sandbox and the same fixed time of noon on 2024-03-05.
TEST_F(WriterTest, CleanupPassByAgeAndSize) {
    const platform::SystemTime now = LocalClock(2024, 3, 5, 12, 0, 0);
    SetClock(now);
    for (const CleanupCase& c : kCleanupCases) {
        SCOPED_TRACE(c.label);
        const std::string folder = sandbox_ / (std::string("cleanup-") + c.label + "/");
        // A directory named like a log file, 400 days old, must survive every case.
        testsupport::MakeDirectories(folder + "folder.log"); // a directory is never deleted
        testsupport::SetLastWriteTime(folder + "folder.log", now - std::chrono::hours(24 * 400));
        for (const CleanupFile& file : c.files) {
            testsupport::WriteFileOrFail(folder + file.name, "");
            testsupport::ResizeFile(folder + file.name, file.size);
            testsupport::SetLastWriteTime(folder + file.name,
                                          now - std::chrono::seconds(file.ageSeconds));
        }
        // Both limits are deleted first so one case's registry values do not carry over to the
        // next.
        DeleteValue(kMachine, kLoggingKey, "MaxSize");
        DeleteValue(kMachine, kLoggingKey, "MaxAge");
        if (c.maxSize) {
            PutDword(kMachine, kLoggingKey, "MaxSize", *c.maxSize);
        }
        if (c.maxAge) {
            PutDword(kMachine, kLoggingKey, "MaxAge", *c.maxAge);
        }
        // A fresh stop flag and cleanup per case; with stop already set, Pass deletes nothing.
        std::atomic<bool> stop{c.stop};
        QvLoggerCleanup cleanup(stop);
        cleanup.SetFolder(folder);
        cleanup.Pass();
        std::set<std::string> expected = c.kept;
        expected.insert("folder.log");
        EXPECT_EQ(FileNames(folder), expected);
    }
}

TEST_F(WriterTest, CleanupCheckRunsOncePerTenMinutesAcrossWriters) {
    // Ticks are controlled here, so the test alone decides how much time the cleanup believes has
    // passed.
    SetClock(LocalClock(2024, 3, 5, 12, 0, 0), true);
    const std::string folder = sandbox_ / "check/";
    const auto makeOldFile = [&] {
        testsupport::WriteFileOrFail(folder + "old.log", "x");
        testsupport::SetLastWriteTime(folder + "old.log",
                                      platform::GetSystemTimeNow() - std::chrono::hours(24 * 40));
    };
    makeOldFile();
    std::atomic<bool> stop{false};
    QvLoggerCleanup cleanup(stop);
    // Check does nothing while no folder is set.
    EXPECT_FALSE(cleanup.Check()); // no folder yet
    cleanup.SetFolder(folder);

    // Ticks of 599999 are one millisecond short of the 600000 needed after tick 0.
    ticks_ = 599999; // the first run waits for 10 minutes after tick 0
    EXPECT_FALSE(cleanup.Check());
    EXPECT_TRUE(testsupport::PathExists(folder + "old.log"));
    EXPECT_EQ(ReadLoggingString("LastCleanup"), "<absent>");

    ticks_ = 600000;
    EXPECT_TRUE(cleanup.Check());
    EXPECT_FALSE(testsupport::PathExists(folder + "old.log"));
    // A run stores its time as yyyyMMddHHmmss in LastCleanup.
    EXPECT_EQ(ReadLoggingString("LastCleanup"), "20240305120000");

    makeOldFile();
    // With LastCleanup removed, the check still declines, so this instance's own tick interval
    // alone blocks a second run.
    DeleteValue(kMachine, kLoggingKey, "LastCleanup");
    ticks_ = 600000 + 599999; // this writer ran less than 10 minutes ago
    EXPECT_FALSE(cleanup.Check());
    EXPECT_TRUE(testsupport::PathExists(folder + "old.log"));

    // Another writer (a fresh cleanup) asks "LastCleanup" against now = 2024-03-05 12:00:00.
    const struct {
        const char* lastCleanup; // nullptr: absent
        bool runs;
    } cases[] = {
        {nullptr, true},          {"20240305115001", false}, {"20240305120000", false},
        {"20240305115000", true}, {"20240305120001", true},  {"20240304120000", true},
        {"garbage", true},        {"2024030512000", true},   {"202403051200000", true},
        {"20241305115500", true}, {"20240230115500", true},  {"", true},
    };
    // 5000000 ticks is well past any instance's interval, so in the cases below only the
    // LastCleanup value decides.
    ticks_ = 5000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastCleanup ? c.lastCleanup : "absent");
        makeOldFile();
        DeleteValue(kMachine, kLoggingKey, "LastCleanup");
        if (c.lastCleanup) {
            PutString(kMachine, kLoggingKey, "LastCleanup", c.lastCleanup);
        }
        // A fresh cleanup per case has no run of its own, so only the stored LastCleanup value
        // decides.
        QvLoggerCleanup other(stop);
        other.SetFolder(folder);
        EXPECT_EQ(other.Check(), c.runs);
        EXPECT_EQ(testsupport::PathExists(folder + "old.log"), !c.runs);
        if (c.runs) {
            // Each run rewrites LastCleanup with the current time.
            EXPECT_EQ(ReadLoggingString("LastCleanup"), "20240305120000");
        }
    }
}

TEST_F(WriterTest, TheWriterThreadCleansUpAfterItsFirstSixteenSeconds) {
    // Ticks are controlled so the test can move the writer thread's elapsed time without waiting.
    SetClock(LocalClock(2024, 3, 5, 12, 0, 0), true);
    testsupport::WriteFileOrFail(folder_ + "old.log", "x");
    testsupport::SetLastWriteTime(folder_ + "old.log",
                                  platform::GetSystemTimeNow() - std::chrono::hours(24 * 40));
    const std::string file = folder_ + "2024-03-05_12-00-00_qvaux_tests_" + Pid() + ".log";
    QvLogWriter writer;
    writer.Submit("early\r\n");
    ASSERT_TRUE(Eventually([&] { return FileContains(file, "early\r\n"); }));
    // The first line is written without any cleanup, since the thread has not yet run for 16
    // seconds.
    EXPECT_TRUE(testsupport::PathExists(folder_ + "old.log"));

    // Adding 16001 ms moves the thread past its first 16 seconds; the next Submit is followed by
    // the cleanup deleting the 40-day-old file.
    ticks_ += 16001;
    writer.Submit("later\r\n");
    ASSERT_TRUE(Eventually([&] { return !testsupport::PathExists(folder_ + "old.log"); }));
    ASSERT_TRUE(Eventually([&] { return FileContains(file, "later\r\n"); }));
    EXPECT_EQ(ReadLoggingString("LastCleanup"), "20240305120000");
}

TEST_F(WriterTest, NoLineIsLostAndNothingIsWrittenAfterTheCleanup) {
    // INFO level lets the QvLog calls below through to the writer.
    QvLogSetOverrideLevel(QVLOG_INFO);
    constexpr int kThreads = 4;
    constexpr int kLines = 10000;
    std::vector<std::shared_ptr<platform::Thread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Four threads log 10000 numbered lines each through QvLog at the same time.
        threads.push_back(platform::Thread::Start(
            [t] {
                for (int i = 0; i < kLines; ++i) {
                    QvLog(QVLOG_INFO, "qvlogwriter_test", 1, "Load",
                          "thread " + std::to_string(t) + " line " + std::to_string(i) + ";");
                }
                return 0u;
            },
            platform::ThreadStart::Running));
        ASSERT_TRUE(threads.back());
    }
    for (const auto& thread : threads) {
        ASSERT_EQ(thread->Wait(platform::kInfinite), platform::WaitResult::Signaled);
    }
    // The cleanup comes after every thread has finished, so every line was logged before it; the
    // ERROR line after it must not reach any file.
    QvLibraryCleanup();
    QvLog(QVLOG_ERROR, "qvlogwriter_test", 1, "Load", "after the cleanup");

    std::string all;
    // Lines may be spread over several files, and each file must begin with its information block.
    for (const std::string& name : FileNames(folder_)) {
        const std::string text = testsupport::ReadFileOrFail(folder_ + name);
        EXPECT_EQ(text.rfind("Current date: ", 0), 0u) << name;
        all += text;
    }
    // Every line once, in the order its thread logged them.
    std::vector<int> next(kThreads, 0);
    // The marker precedes each message of these calls, so parsing starts right after it.
    const std::string marker = "[Load,s] - ";
    std::size_t lines = 0;
    for (std::size_t at = all.find(marker); at != std::string::npos;
         at = all.find(marker, at + marker.size())) {
        const std::size_t end = all.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string message = all.substr(at + marker.size(), end - at - marker.size());
        int thread = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(message.c_str(), "thread %d line %d;", &thread, &index), 2)
            << message;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << message;
        // Each thread's lines must appear in order with none missing or repeated.
        ASSERT_EQ(index, next[thread]) << message;
        ++next[thread];
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
    EXPECT_EQ(all.find("after the cleanup"), std::string::npos);
}

TEST_F(WriterTest, CleanupWhileThreadsLogLosesNoAcceptedLine) {
    QvLogSetOverrideLevel(QVLOG_INFO);
    constexpr int kThreads = 4;
    std::atomic<bool> done{false};
    std::atomic<int> logged{0};
    std::vector<std::shared_ptr<platform::Thread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(platform::Thread::Start(
            [t, &done, &logged] {
                for (int i = 0; !done.load() && i < 1000000; ++i) {
                    QvLog(QVLOG_INFO, "qvlogwriter_test", 1, "Race",
                          "thread " + std::to_string(t) + " line " + std::to_string(i) + ";");
                    logged.fetch_add(1);
                }
                return 0u;
            },
            platform::ThreadStart::Running));
        ASSERT_TRUE(threads.back());
    }
    // Waiting for more than 20000 lines makes sure the threads are still logging hard when the
    // cleanup starts.
    ASSERT_TRUE(Eventually([&] { return logged.load() > 20000; }));
    // Calls counted here had already returned before the cleanup began.
    const int beforeCleanup = logged.load();
    QvLibraryCleanup();
    // The stop flag is set only after the cleanup, so threads keep logging while it runs.
    done.store(true);
    for (const auto& thread : threads) {
        thread->Wait(platform::kInfinite);
    }

    // What reached the file is, for every thread, an unbroken run from its first line on.
    std::string all;
    for (const std::string& name : FileNames(folder_)) {
        all += testsupport::ReadFileOrFail(folder_ + name);
    }
    std::vector<int> next(kThreads, 0);
    const std::string marker = "[Race,s] - ";
    int lines = 0;
    for (std::size_t at = all.find(marker); at != std::string::npos;
         at = all.find(marker, at + marker.size())) {
        int thread = -1;
        int index = -1;
        // Parsing reads straight from the combined text after the marker; sscanf stops at the
        // first character that does not match the format.
        ASSERT_EQ(
            std::sscanf(all.c_str() + at + marker.size(), "thread %d line %d;", &thread, &index),
            2);
        ASSERT_TRUE(thread >= 0 && thread < kThreads);
        ASSERT_EQ(index, next[thread]) << "thread " << thread;
        ++next[thread];
        ++lines;
    }
    // Lines whose call ended before the cleanup began are all there; later ones are not.
    EXPECT_GE(lines, beforeCleanup);
    // No more lines can reach the files than the calls that were counted.
    EXPECT_LE(lines, logged.load());
}

TEST_F(WriterTest, TheLastLineSaysLoggingStoppedAtDetailedLevels) {
    for (const int level : {QVLOG_DEBUG2, QVLOG_INFO}) {
        SCOPED_TRACE(level);
        // Each level starts from reset state with its own folder, so exactly one log file is
        // expected per level.
        QvLogResetForTesting();
        const std::string folder = sandbox_ / ("level" + std::to_string(level) + "/");
        testsupport::MakeDirectories(folder);
        PutString(kMachine, kLoggingKey, "LogFilePath", folder);
        QvLogSetOverrideLevel(level);
        QvLog(QVLOG_INFO, "qvlogwriter_test", 1, "Hello", "hello");
        QvLibraryCleanup();
        const std::set<std::string> names = FileNames(folder);
        ASSERT_EQ(names.size(), 1u);
        const std::string text = testsupport::ReadFileOrFail(folder + *names.begin());
        EXPECT_NE(text.find("[Hello,s] - hello\r\n"), std::string::npos);
        // The stop notice is logged at DEBUG2 from qvlogger.
        const std::string stopped = "] [DEBUG2] [qvlogger] [";
        if (level == QVLOG_DEBUG2) {
            EXPECT_NE(text.find("Environment block below:"), std::string::npos);
            // The writer thread is started (and named) by its creator function.
            EXPECT_NE(text.find("\r\nCreator: QvLogWriter::StartThreadIfNotExists ["),
                      std::string::npos);
            const std::size_t line = text.find(stopped);
            ASSERT_NE(line, std::string::npos);
            const std::string rest = "] [QvLogger::~QvLogger,s] - Logging stopped.\r\n";
            // After the level and module, one more bracketed field is skipped before the rest of
            // the stop line is compared.
            EXPECT_EQ(text.substr(text.find("] [", line + stopped.size()), rest.size()), rest);
        } else {
            // At INFO level neither the environment nor the stop notice is written.
            EXPECT_EQ(text.find("Environment block below:"), std::string::npos);
            EXPECT_EQ(text.find("Logging stopped."), std::string::npos);
        }
    }
}

} // namespace
