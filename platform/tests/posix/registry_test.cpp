/*
 * Tests the POSIX registry, which keeps each root key's hive as a text file in the editor's export
 * format below the sandbox root. They cover view redirection of machine software keys, value types
 * and their byte shapes, case-insensitive names, access checks, error codes together with the
 * last-error value, parsing of exported files, damage reports, size limits, locking across threads
 * and processes, file modes and owners, and removal of temporary files. Every RegistryTest
 * installs CaptureReport as the diagnostic sink, so reports collect in a shared list that
 * TakeReports drains. Tests that need a second process run the registry helper program through
 * Child, which spawns it with its standard output on a pipe.
 */
#include "platform/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/diagnostics.h"
#include "platform/error.h"
#include "platform/posix/registryhive.h"
#include "platform/posix/sandbox.h"
#include "testsupport/testsupport.h"

// Passed to posix_spawn so the helper program inherits this process's environment, and with it the
// sandbox that the hive paths depend on.
extern char** environ;

namespace {

using platform::ErrorCode;
using platform::registry::Access;
using platform::registry::DeleteKey;
using platform::registry::HiveFilePath;
using platform::registry::Key;
using platform::registry::ResolveViewPath;
using platform::registry::RootKey;
using platform::registry::ValueType;
using platform::registry::View;

using Bytes = std::vector<std::uint8_t>;

// Short names for the two hives; only LocalMachine paths under SOFTWARE are redirected by the
// views, as the ResolveViewPath cases show.
constexpr RootKey kLM = RootKey::LocalMachine;
constexpr RootKey kCU = RootKey::CurrentUser;

// Copies every byte of the view, inner zeros included: ToBytes("ab\0"s) gives three bytes, while a
// plain "ab\0" literal would stop at the zero when turned into a string_view.
Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Lower-case hex, two digits per byte, so {0x1f, 0x00} becomes "1f00"; tests compare Hex strings
// so that a mismatch prints readably.
std::string Hex(const Bytes& bytes) {
    std::string text;
    // Room for two digits and the terminator that snprintf always writes.
    char digits[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        text += digits;
    }
    return text;
}

// One diagnostic exactly as the registry passed it to the sink.
struct Report {
    std::string source;
    std::string function;
    std::string text;
};

// Shared by the sink and the tests; the lock is needed because reports can come from any thread
// that uses the registry, as the threaded tests do.
std::mutex reportsMutex;
std::vector<Report> reports;

// The sink installed by RegistryTest. It only records, so a test can check how many reports a file
// version caused and from which function.
void CaptureReport(std::string_view source, std::string_view function, std::string_view text) {
    std::lock_guard<std::mutex> lock(reportsMutex);
    reports.push_back({std::string(source), std::string(function), std::string(text)});
}

std::vector<Report> TakeReports() {
    std::lock_guard<std::mutex> lock(reportsMutex);
    std::vector<Report> taken;
    // Swapping leaves the shared list empty, so each call returns only the reports made since the
    // previous call.
    taken.swap(reports);
    return taken;
}

// Replaces a file as a writer does (new inode), so the change is seen even within one clock tick.
void ReplaceFile(const std::string& path, std::string_view content) {
    // Writes to a sibling first so the rename replaces the hive in one step;
    // std::filesystem::rename throws on failure instead of returning.
    testsupport::WriteFileOrFail(path + ".new", content);
    std::filesystem::rename(path + ".new", path);
}

// Gives the file an old time stamp, so the cached hive is read anew.
void Touch(const std::string& path) {
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // ASSERT here returns only from Touch, so the calling test goes on after a failed utimensat.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The helper program, started with a pipe on its standard output. It is killed at the end of the
// scope if it still runs.
class Child {
public:
    // Builds argv with the helper's path first. argv points into the strings of all, which must
    // stay alive until posix_spawn has returned.
    explicit Child(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{QUARN_REGISTRY_CHILD_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int pipeFds[2];
        // Both pipe ends are close-on-exec. If pipe2 fails, pid_ and output_ stay -1, so Read
        // returns empty text and Wait returns -1.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 onto STDOUT_FILENO clears close-on-exec on the new descriptor, so the helper keeps
        // its standard output while both original pipe ends close at exec.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        // posix_spawn returns an error number instead of setting errno; on failure pid_ is set
        // back to -1 so Wait and Kill do nothing.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // The parent closed its write end just above, so once the helper exits Read sees end of
        // file instead of waiting for ever.
        output_ = pipeFds[0];
    }
    // Kills and reaps a helper still running, so a failed assertion leaves no process or zombie
    // behind.
    ~Child() {
        Kill();
        if (output_ >= 0) {
            ::close(output_);
        }
    }

    // Standard output up to the end (or the first line break, for a line).
    std::string Read(bool oneLine = false) {
        // Reads one byte at a time so a one-line read leaves the rest of the output in the pipe
        // for a later Read.
        std::string text;
        char c;
        ssize_t count;
        // Loops while bytes arrive or a read was interrupted by a signal; end of file or any other
        // error ends the text.
        while ((count = ::read(output_, &c, 1)) > 0 || (count < 0 && errno == EINTR)) {
            if (count > 0) {
                // The line break itself is not returned.
                if (oneLine && c == '\n') {
                    break;
                }
                text.push_back(c);
            }
        }
        return text;
    }

    // The exit code; -1 when the program did not end within `seconds` (it is then killed) or did
    // not start. The limit only keeps a blocked program from hanging the tests.
    int Wait(int seconds) {
        // Polls every 10 ms, so seconds * 100 rounds last about that many seconds: Wait(30) makes
        // up to 3000 checks. WNOHANG keeps waitpid from blocking.
        for (int waited = 0; pid_ > 0 && waited < seconds * 100; ++waited) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                // A helper ended by a signal also gives -1, the same as a timeout.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Reached on timeout or when nothing started; Kill reaps a timed-out helper and does
        // nothing otherwise.
        Kill();
        return -1;
    }

    // Waits for the killed helper so it is reaped, retrying when interrupted; setting pid_ to -1
    // makes a second Kill a no-op.
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

private:
    // -1 means no running helper: never started, already reaped or killed.
    pid_t pid_ = -1;
    // Read end of the pipe, -1 when pipe2 failed.
    int output_ = -1;
};

// Runs the helper program and returns its exit code; its standard output goes to *output.
int RunChild(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    Child child(arguments);
    // Reads to end of file before waiting, so the helper cannot block on a full pipe while this
    // side waits for it to exit; the 120-second limit only guards against a helper that hangs.
    const std::string text = child.Read();
    if (output != nullptr) {
        *output = text;
    }
    return child.Wait(120);
}

class RegistryTest : public ::testing::Test {
protected:
    // Drops reports left from earlier tests before installing CaptureReport, so each test starts
    // with an empty list.
    void SetUp() override {
        TakeReports();
        platform::SetDiagnosticSink(&CaptureReport);
    }
    // Puts back the default sink, which writes to standard error, as DiagnosticsTest shows.
    void TearDown() override { platform::SetDiagnosticSink(nullptr); }

    static std::string HiveText(RootKey root) {
        return testsupport::ReadFileOrFail(HiveFilePath(root));
    }

    // Constructed before SetUp runs; HiveFilePath resolves below its Root(), as the first test
    // checks.
    testsupport::Sandbox sandbox_;
};

TEST_F(RegistryTest, HiveFilesLiveBelowTheSandboxRoot) {
    // Root() ends with a separator, since "root/registry/..." is appended to it directly.
    EXPECT_EQ(HiveFilePath(kLM), sandbox_.Root() + "root/registry/HKEY_LOCAL_MACHINE.reg");
    EXPECT_EQ(HiveFilePath(kCU), sandbox_.Root() + "root/registry/HKEY_CURRENT_USER.reg");
}

// The cases pin down the redirection rule: only for LocalMachine, and only in the Default and
// Registry32 views, a first component equal to SOFTWARE in any case gets WOW6432Node inserted
// after it. A trailing backslash is dropped, a path already under WOW6432Node in any case is left
// alone, and near misses such as SOFTWAREX or WOW6432NodeX do not match. The caller's spelling is
// kept: "software\\x" becomes "software\\WOW6432Node\\x".
TEST_F(RegistryTest, ResolveViewPathRedirectsTheDefaultViewOfMachineSoftware) {
    struct Case {
        RootKey root;
        const char* path;
        View view;
        const char* expected;
    };
    const Case cases[] = {
        {kLM, "SOFTWARE\\Velmora\\QuarnV4", View::Default,
         "SOFTWARE\\WOW6432Node\\Velmora\\QuarnV4"},
        {kLM, "SOFTWARE\\Velmora\\QuarnV4", View::Registry32,
         "SOFTWARE\\WOW6432Node\\Velmora\\QuarnV4"},
        {kLM, "SOFTWARE\\Velmora\\QuarnV4", View::Registry64, "SOFTWARE\\Velmora\\QuarnV4"},
        {kLM, "software\\x", View::Default, "software\\WOW6432Node\\x"},
        {kLM, "SOFTWARE", View::Default, "SOFTWARE\\WOW6432Node"},
        {kLM, "SOFTWARE\\", View::Registry32, "SOFTWARE\\WOW6432Node"},
        {kLM, "SOFTWARE\\Velmora\\", View::Default, "SOFTWARE\\WOW6432Node\\Velmora"},
        {kLM, "SOFTWARE\\WOW6432Node\\Velmora", View::Default, "SOFTWARE\\WOW6432Node\\Velmora"},
        {kLM, "Software\\wow6432node\\Velmora", View::Registry32, "Software\\wow6432node\\Velmora"},
        {kLM, "SOFTWARE\\WOW6432Node", View::Default, "SOFTWARE\\WOW6432Node"},
        {kLM, "SOFTWARE\\WOW6432NodeX", View::Default, "SOFTWARE\\WOW6432Node\\WOW6432NodeX"},
        {kLM, "SOFTWAREX\\Velmora", View::Default, "SOFTWAREX\\Velmora"},
        {kLM, "SYSTEM\\CurrentControlSet", View::Default, "SYSTEM\\CurrentControlSet"},
        {kLM, "", View::Default, ""},
        {kCU, "Software\\Velmora\\QuarnV4", View::Default, "Software\\Velmora\\QuarnV4"},
        {kCU, "SOFTWARE\\Velmora", View::Registry32, "SOFTWARE\\Velmora"},
        {kCU, "Software\\Velmora", View::Registry64, "Software\\Velmora"},
    };
    // The trace names the path and the view's number, since several cases share a path.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " view " + std::to_string(static_cast<int>(c.view)));
        EXPECT_EQ(ResolveViewPath(c.root, c.path, c.view), c.expected);
    }
}

TEST_F(RegistryTest, ViewsReachTheirOwnKeys) {
    Key created;
    // Path() reports where the key really is, after redirection.
    ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\Velmora\\QuarnV4", View::Default, &created), 0u);
    EXPECT_EQ(created.Path(), "SOFTWARE\\WOW6432Node\\Velmora\\QuarnV4");
    ASSERT_EQ(created.SetString("Language", "de"), 0u);

    Key key;
    EXPECT_EQ(Key::Open(kLM, "SOFTWARE\\Velmora\\QuarnV4", View::Registry32, Access::Read, &key),
              0u);
    // The redirected key is also reachable by its full WOW6432Node path in the 64-bit view, which
    // applies no redirection.
    EXPECT_EQ(Key::Open(kLM, "SOFTWARE\\WOW6432Node\\Velmora\\QuarnV4", View::Registry64,
                        Access::Read, &key),
              0u);
    EXPECT_EQ(key.QueryValue("Language", nullptr, nullptr), 0u);
    // Nothing was created at the unredirected place, so the 64-bit view misses it.
    EXPECT_EQ(Key::Open(kLM, "SOFTWARE\\Velmora\\QuarnV4", View::Registry64, Access::Read, &key),
              ENOENT);

    // Subkeys opened through a key follow the key's view.
    Key root;
    // An empty path opens the hive's root, and the root's view decides how OpenSubKey paths below
    // it are resolved.
    ASSERT_EQ(Key::Open(kLM, "", View::Default, Access::Read, &root), 0u);
    ASSERT_EQ(root.OpenSubKey("SOFTWARE\\Velmora\\QuarnV4", Access::Read, &key), 0u);
    EXPECT_EQ(key.Path(), "SOFTWARE\\WOW6432Node\\Velmora\\QuarnV4");
    ASSERT_EQ(Key::Open(kLM, "", View::Registry64, Access::Read, &root), 0u);
    EXPECT_EQ(root.OpenSubKey("SOFTWARE\\Velmora\\QuarnV4", Access::Read, &key), ENOENT);

    // The user's hive is never redirected.
    ASSERT_EQ(Key::Create(kCU, "Software\\Velmora\\QuarnV4", View::Default, &created), 0u);
    EXPECT_EQ(Key::Open(kCU, "Software\\Velmora\\QuarnV4", View::Registry64, Access::Read, &key),
              0u);
    // Sections in the hive file give the full path with the hive's name in brackets, so finding
    // the unredirected path there shows the key was stored as written.
    EXPECT_NE(HiveText(kCU).find("[HKEY_CURRENT_USER\\Software\\Velmora\\QuarnV4]\n"),
              std::string::npos);
}

// One value for the round-trip tests: a label for traces, the name, its type and the exact bytes
// that must come back.
struct TypedValue {
    const char* label;
    std::string name;
    ValueType type;
    Bytes data;
};

// Covers the shapes a reader could get wrong: strings with and without terminator, inner zeros,
// invalid UTF-8, empty data and no data, a three-byte dword, type numbers outside the known set,
// and names with quotes, backslashes or non-ASCII letters. The order matters, since tests expect
// EnumValues to return the values in this order.
std::vector<TypedValue> EveryKindOfValue() {
    Bytes binary;
    // i * 7 wraps at 256 in the cast, so the 100 bytes run 0, 7, 14 and so on, and byte 40 is 280
    // - 256 = 24.
    for (int i = 0; i < 100; ++i) {
        binary.push_back(static_cast<std::uint8_t>(i * 7));
    }
    using namespace std::string_literals;
    // The s suffix makes std::string literals whose length counts inner and trailing zeros;
    // without it ToBytes would stop at the first zero.
    return {
        {"default value", "", ValueType::String, ToBytes("default\0"s)},
        {"plain text", "Plain", ValueType::String, ToBytes("abc\0"s)},
        {"escapes", "Escapes", ValueType::String, ToBytes("C:\\dir \"q\"\\\0"s)},
        {"non-ASCII", "Umlaut", ValueType::String,
         ToBytes("Gr\xC3\xBC\xC3\x9F"
                 "e \xE2\x82\xAC\0"s)},
        {"outside the BMP", "Emoji", ValueType::String, ToBytes("\xF0\x9F\x98\x80\0"s)},
        {"tab", "Tab", ValueType::String, ToBytes("a\tb\0"s)},
        {"line breaks", "Lines", ValueType::String, ToBytes("a\r\nb\0"s)},
        {"not UTF-8", "Latin1", ValueType::String, ToBytes("\xE4\xFF\x80\0"s)},
        {"no terminator", "NoTerminator", ValueType::String, ToBytes("abc"s)},
        {"inner zero", "InnerZero", ValueType::String, ToBytes("a\0b\0"s)},
        {"empty text", "Empty", ValueType::String, ToBytes("\0"s)},
        {"no data", "NoData", ValueType::String, {}},
        {"expandable", "Expand", ValueType::ExpandString, ToBytes("%SystemRoot%\\x\0"s)},
        {"multi", "Multi", ValueType::MultiString, ToBytes("one\0two\0\0"s)},
        {"binary", "Binary", ValueType::Binary, binary},
        {"empty binary", "EmptyBinary", ValueType::Binary, {}},
        {"dword", "Dword", ValueType::Dword, {0x1f, 0, 0, 0x80}},
        {"short dword", "ShortDword", ValueType::Dword, {1, 2, 3}},
        {"qword", "Qword", ValueType::Qword, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"none", "None", ValueType::None, {1, 2}},
        {"unknown type", "Unknown", static_cast<ValueType>(0x12345), {0xde, 0xad}},
        {"big-endian dword", "BigEndian", static_cast<ValueType>(5), {0, 0, 0, 1}},
        {"quoted name", "Name \"quoted\" \\ back\\", ValueType::String, ToBytes("x\0"s)},
        {"non-ASCII name", "N\xC3\xA4me", ValueType::Dword, {1, 0, 0, 0}},
    };
}

// Writes every kind of value, forces a fresh read of the file, and then checks that names, types
// and bytes come back unchanged, both in this process and in the helper's dump.
TEST_F(RegistryTest, EveryTypeRoundTripsThroughTheFile) {
    const auto values = EveryKindOfValue();
    Key key;
    ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\Velmora\\Types", View::Registry64, &key), 0u);
    for (const TypedValue& value : values) {
        SCOPED_TRACE(value.label);
        ASSERT_EQ(key.SetValue(value.name, value.type, value.data.data(), value.data.size()), 0u);
    }
    // Makes the cached hive stale, so the reads below parse the file just written instead of
    // reusing the state in memory.
    Touch(HiveFilePath(kLM));

    std::vector<std::string> names;
    // All values of this one key, in the order they were set.
    ASSERT_EQ(key.EnumValues(&names), 0u);
    ASSERT_EQ(names.size(), values.size());
    std::string expectedDump;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const TypedValue& value = values[i];
        SCOPED_TRACE(value.label);
        EXPECT_EQ(names[i], value.name);
        ValueType type;
        Bytes data;
        ASSERT_EQ(key.QueryValue(value.name, &type, &data), 0u);
        EXPECT_EQ(static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(value.type));
        EXPECT_EQ(Hex(data), Hex(value.data));
        // Builds the helper's expected output: name, decimal type and hex data, tab separated, one
        // line per value.
        expectedDump += value.name + "\t" + std::to_string(static_cast<std::uint32_t>(value.type)) +
                        "\t" + Hex(value.data) + "\n";
    }

    std::string dump;
    // A second process parses the same file, so the text format alone must carry every value.
    ASSERT_EQ(RunChild({"dump", "lm", "SOFTWARE\\Velmora\\Types"}, &dump), 0);
    EXPECT_EQ(dump, expectedDump);
}

TEST_F(RegistryTest, SetStringAndSetDwordStoreTheSystemsDataShapes) {
    Key key;
    ASSERT_EQ(Key::Create(kCU, "Software\\Velmora", View::Default, &key), 0u);
    ASSERT_EQ(key.SetString("Text", "abc"), 0u);
    ASSERT_EQ(key.SetDword("Number", 0x12345678), 0u);
    ValueType type;
    Bytes data;
    ASSERT_EQ(key.QueryValue("Text", &type, &data), 0u);
    EXPECT_EQ(type, ValueType::String);
    // SetString stores the UTF-8 text plus a terminating zero: "abc" becomes four bytes.
    EXPECT_EQ(data, (Bytes{'a', 'b', 'c', 0}));
    ASSERT_EQ(key.QueryValue("Number", &type, &data), 0u);
    EXPECT_EQ(type, ValueType::Dword);
    // SetDword stores little-endian: 0x12345678 becomes 78 56 34 12.
    EXPECT_EQ(data, (Bytes{0x78, 0x56, 0x34, 0x12}));
}

// Pins down the exact file text: a header and a blank line, a section for every key including
// ancestors with no values, sections ordered by path without regard to case (A, then b, then the
// third key under the same parent), values in the order first set, and a blank line after each
// section.
TEST_F(RegistryTest, WritesTheEditorsTextFormatInAStableOrder) {
    Key key;
    ASSERT_EQ(
        Key::Create(kLM, "SOFTWARE\\Velmora\\QuarnV4\\Settings\\Logging", View::Default, &key), 0u);
    Bytes blob;
    for (int i = 0; i < 30; ++i) {
        blob.push_back(static_cast<std::uint8_t>(i));
    }
    // The length argument keeps the zeros that end the expandable string and that separate and end
    // the multi-string items.
    const std::string expand("%TEMP%\0", 7);
    const std::string multi("a\0b\0\0", 5);
    const Bytes qword{8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_EQ(key.SetString("Path", "C:\\Program Files\\Quarn \"4\""), 0u);
    ASSERT_EQ(key.SetString("", "default"), 0u);
    ASSERT_EQ(key.SetDword("LogLevel", 0x1f), 0u);
    ASSERT_EQ(key.SetValue("Blob", ValueType::Binary, blob.data(), blob.size()), 0u);
    ASSERT_EQ(key.SetValue("Expand", ValueType::ExpandString, expand.data(), expand.size()), 0u);
    ASSERT_EQ(key.SetValue("Multi", ValueType::MultiString, multi.data(), multi.size()), 0u);
    ASSERT_EQ(key.SetValue("Big", ValueType::Qword, qword.data(), qword.size()), 0u);
    // A set that differs only in case updates LogLevel in place: the file keeps the first spelling
    // and position and shows the new value 0x20.
    ASSERT_EQ(key.SetDword("loglevel", 0x20), 0u); // replaces, keeping name and place
    ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\Velmora\\b", View::Default, &key), 0u);
    ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\Velmora\\A", View::Default, &key), 0u);

    // The expected text also fixes the value encodings: strings quoted with backslashes and quotes
    // escaped, the default value as @, a dword as eight hex digits, binary data wrapped with a
    // trailing backslash and a two-space indent, and expandable and multi strings written as
    // UTF-16LE, each stored byte followed by a zero byte, so the 7 bytes of "%TEMP%\0" turn into
    // 14.
    EXPECT_EQ(HiveText(kLM),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Velmora]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Velmora\\A]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Velmora\\b]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Velmora\\QuarnV4]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Velmora\\QuarnV4\\Settings]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Velmora\\QuarnV4\\Settings\\Logging]\n"
              "\"Path\"=\"C:\\\\Program Files\\\\Quarn \\\"4\\\"\"\n"
              "@=\"default\"\n"
              "\"LogLevel\"=dword:00000020\n"
              "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
              "  16,17,18,19,1a,1b,1c,1d\n"
              "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\n"
              "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
              "\"Big\"=hex(b):08,07,06,05,04,03,02,01\n"
              "\n");

    // The user's hive is private; the machine's is readable by everyone.
    struct stat info;
    // Permission bits only; the file type bits are masked away.
    ASSERT_EQ(::stat(HiveFilePath(kLM).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_EQ(Key::Create(kCU, "Software", View::Default, &key), 0u);
    ASSERT_EQ(::stat(HiveFilePath(kCU).c_str(), &info), 0);
    // The user's hive is created by the Create call above, so its mode is that of a new file.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Adds a little-endian byte order mark and widens each byte with a zero byte, which is right only
// for ASCII: "A" becomes FF FE 41 00.
std::string Utf16Le(std::string_view ascii) {
    std::string out("\xFF\xFE", 2);
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// One exported text in three encodings. The reader must accept a byte order mark, CR LF endings,
// comment lines, upper-case type tags, spaces around "=" and after commas, tab-indented
// continuation lines, a dword of fewer than eight digits and a section path in another case, and
// must make no report.
TEST_F(RegistryTest, ReadsFilesAsTheEditorExportsThem) {
    const std::string exported =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; exported for the tests\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\QuarnV4]\r\n"
        "@=\"default\"\r\n"
        "\"Path\"=HEX(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,71,00,\\\r\n"
        "  00,00\r\n"
        "\"Count\"=DWORD:0000001F\r\n"
        "\"Short\" = dword:7\r\n"
        "\"Blob\"=hex:01, 02,\\\r\n"
        "\t 03\r\n"
        "\r\n"
        "[hkey_local_machine\\software\\velmora\\quarnv4\\Sub]\r\n";
    struct Case {
        const char* label;
        std::string content;
    };
    const Case cases[] = {
        {"UTF-8 with byte order mark and CR LF", "\xEF\xBB\xBF" + exported},
        {"UTF-16LE", Utf16Le(exported)},
        {"plain line feeds",
         [&] {
             std::string text = exported;
             // Removes every carriage return, leaving plain line feeds.
             std::erase(text, '\r');
             return text;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case replaces the file with a new one, so the reader cannot reuse what it parsed
        // for the previous case.
        ReplaceFile(HiveFilePath(kLM), c.content);
        Key key;
        ASSERT_EQ(
            Key::Open(kLM, "SOFTWARE\\Velmora\\QuarnV4", View::Registry64, Access::Read, &key), 0u);
        ValueType type;
        Bytes data;
        ASSERT_EQ(key.QueryValue("", &type, &data), 0u);
        EXPECT_EQ(data, ToBytes(std::string("default\0", 8)));
        // Looking up "path" finds the value written as "Path".
        ASSERT_EQ(key.QueryValue("path", &type, &data), 0u);
        EXPECT_EQ(type, ValueType::ExpandString);
        // The HEX(2) bytes are UTF-16LE; the value comes back as UTF-8 with one terminating zero,
        // nine bytes in all.
        EXPECT_EQ(data, ToBytes(std::string("%TEMP%\\q\0", 9)));
        ASSERT_EQ(key.QueryValue("Count", &type, &data), 0u);
        EXPECT_EQ(data, (Bytes{0x1f, 0, 0, 0}));
        ASSERT_EQ(key.QueryValue("Short", &type, &data), 0u);
        // dword:7 is read as a number and padded: 7 becomes 07 00 00 00.
        EXPECT_EQ(data, (Bytes{7, 0, 0, 0}));
        ASSERT_EQ(key.QueryValue("Blob", &type, &data), 0u);
        EXPECT_EQ(type, ValueType::Binary);
        EXPECT_EQ(data, (Bytes{1, 2, 3}));
        std::vector<std::string> names;
        ASSERT_EQ(key.EnumSubKeys(&names), 0u);
        // The lower-case section path lands under the existing key, and the subkey keeps its own
        // spelling, Sub.
        EXPECT_EQ(names, std::vector<std::string>{"Sub"});
        // Any report here would mean the reader found damage in a valid export.
        EXPECT_TRUE(TakeReports().empty());
    }
}

// Keys and value names match without regard to case, non-ASCII letters included (the two spellings
// of the last component's first letter differ only in case), and the first spelling given is the
// one kept.
TEST_F(RegistryTest, NamesAreCaseInsensitiveAndCasePreserving) {
    Key key;
    bool created = false;
    ASSERT_EQ(
        Key::Create(kCU, "Software\\Velmora\\QuarnV4\\\xC3\x84rger", View::Default, &key, &created),
        0u);
    EXPECT_TRUE(created);
    ASSERT_EQ(
        Key::Create(kCU, "SOFTWARE\\VELMORA\\quarnv4\\\xC3\xA4RGER", View::Default, &key, &created),
        0u);
    // The second Create found the key made by the first, so created is false and nothing new is
    // added.
    EXPECT_FALSE(created);
    ASSERT_EQ(key.SetString("LogLevel", "INFO"), 0u);
    // Replaces the value's data while the name keeps the spelling LogLevel, as the enumeration
    // below shows.
    ASSERT_EQ(key.SetString("LOGLEVEL", "DEBUG1"), 0u);

    Key other;
    ASSERT_EQ(Key::Open(kCU, "software\\velmora\\QUARNV4\\\xC3\xA4rger", View::Default,
                        Access::Read, &other),
              0u);
    Bytes data;
    ASSERT_EQ(other.QueryValue("loglevel", nullptr, &data), 0u);
    EXPECT_EQ(data, ToBytes(std::string("DEBUG1\0", 7)));
    std::vector<std::string> names;
    ASSERT_EQ(other.EnumValues(&names), 0u);
    EXPECT_EQ(names, std::vector<std::string>{"LogLevel"});
    ASSERT_EQ(Key::Open(kCU, "SOFTWARE\\velmora", View::Default, Access::Read, &other), 0u);
    ASSERT_EQ(other.EnumSubKeys(&names), 0u);
    // Enumeration returns the spelling used when the key was created, not the one in the latest
    // path.
    EXPECT_EQ(names, std::vector<std::string>{"QuarnV4"});
}

// Every miss returns ENOENT and also sets the last error; reads and failed deletes must leave no
// hive or lock file behind.
TEST_F(RegistryTest, MissingKeysAndValuesGiveENOENT) {
    Key key;
    platform::SetLastError(0);
    EXPECT_EQ(Key::Open(kLM, "SOFTWARE\\Missing", View::Default, Access::Read, &key), ENOENT);
    EXPECT_EQ(platform::GetLastError(), static_cast<ErrorCode>(ENOENT));
    // A failed Open leaves the output key closed.
    EXPECT_FALSE(key.IsOpen());
    // Reading never creates a hive file.
    EXPECT_FALSE(std::filesystem::exists(HiveFilePath(kLM)));

    ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\Present", View::Default, &key), 0u);
    // The outputs get known values first so the test can see that a miss does not touch them.
    ValueType type = ValueType::Binary;
    Bytes data{9};
    platform::SetLastError(0);
    EXPECT_EQ(key.QueryValue("Missing", &type, &data), ENOENT);
    EXPECT_EQ(platform::GetLastError(), static_cast<ErrorCode>(ENOENT));
    EXPECT_EQ(type, ValueType::Binary); // outputs untouched
    EXPECT_EQ(data, Bytes{9});
    EXPECT_EQ(key.QueryValue("", nullptr, nullptr), ENOENT);
    EXPECT_EQ(key.DeleteValue("Missing"), ENOENT);
    // key is both the source and the output here; the call must fail with ENOENT.
    EXPECT_EQ(key.OpenSubKey("Missing", Access::Read, &key), ENOENT);
    EXPECT_EQ(DeleteKey(kLM, "SOFTWARE\\Missing", View::Default), ENOENT);
    // Deleting below a missing key fails the same way as deleting the missing key itself.
    EXPECT_EQ(DeleteKey(kLM, "SOFTWARE\\Missing\\Deeper", View::Default), ENOENT);
    EXPECT_EQ(DeleteKey(kCU, "Software\\Missing", View::Default), ENOENT);
    // Only the machine hive was written, so the user's hive and its lock file must still not
    // exist.
    EXPECT_FALSE(std::filesystem::exists(HiveFilePath(kCU)));
    EXPECT_FALSE(std::filesystem::exists(HiveFilePath(kCU) + ".lock"));
}

// Access is fixed when a key is opened: every change through a read-only key fails with EACCES,
// sets the last error and leaves the file byte for byte as it was, while reads still work.
TEST_F(RegistryTest, KeyOpenedForReadingRefusesChanges) {
    Key writable;
    ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\Velmora", View::Default, &writable), 0u);
    ASSERT_EQ(writable.SetString("Name", "value"), 0u);
    const std::string before = HiveText(kLM);

    Key key;
    ASSERT_EQ(Key::Open(kLM, "SOFTWARE\\Velmora", View::Default, Access::Read, &key), 0u);
    struct Case {
        const char* label;
        std::function<ErrorCode()> change;
    };
    // A single byte of data for SetValue; the lambdas capture it and key by reference.
    const std::uint8_t byte = 1;
    const Case cases[] = {
        {"SetValue", [&] { return key.SetValue("Name", ValueType::Binary, &byte, 1); }},
        {"SetString", [&] { return key.SetString("Name", "other"); }},
        {"SetDword", [&] { return key.SetDword("New", 1); }},
        {"DeleteValue", [&] { return key.DeleteValue("Name"); }},
        {"CreateSubKey",
         [&] {
             Key sub;
             return key.CreateSubKey("Sub", &sub);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::SetLastError(0);
        EXPECT_EQ(c.change(), EACCES);
        EXPECT_EQ(platform::GetLastError(), static_cast<ErrorCode>(EACCES));
        EXPECT_EQ(HiveText(kLM), before);
    }
    Bytes data;
    EXPECT_EQ(key.QueryValue("Name", nullptr, &data), 0u);

    // A subkey opened for writing through a read-only key may be changed.
    Key sub;
    // The access of a subkey comes from the OpenSubKey call, not from the key it is opened
    // through.
    ASSERT_EQ(Key::Open(kLM, "SOFTWARE", View::Default, Access::Read, &key), 0u);
    ASSERT_EQ(key.OpenSubKey("Velmora", Access::ReadWrite, &sub), 0u);
    EXPECT_EQ(sub.SetDword("New", 1), 0u);
}

// DeleteKey fails with ENOTEMPTY and changes nothing while the key has subkeys; a key that has
// only values can be deleted, by a path in any case.
TEST_F(RegistryTest, DeleteKeyRemovesOnlyKeysWithoutSubkeys) {
    Key key;
    ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\Velmora\\QuarnV4\\Setup", View::Default, &key), 0u);
    ASSERT_EQ(key.SetString("Version", "4.0"), 0u);
    Key parent;
    ASSERT_EQ(
        Key::Open(kLM, "SOFTWARE\\Velmora\\QuarnV4", View::Default, Access::ReadWrite, &parent),
        0u);
    ASSERT_EQ(parent.SetDword("Keep", 1), 0u);
    const std::string before = HiveText(kLM);

    platform::SetLastError(0);
    // The key still has a subkey, which has its own subkey, so nothing is deleted.
    EXPECT_EQ(DeleteKey(kLM, "SOFTWARE\\Velmora", View::Default), ENOTEMPTY);
    EXPECT_EQ(platform::GetLastError(), static_cast<ErrorCode>(ENOTEMPTY));
    EXPECT_EQ(HiveText(kLM), before);

    // Setup has a value but no subkeys, so it can go; the path matches without regard to case.
    EXPECT_EQ(DeleteKey(kLM, "software\\velmora\\quarnv4\\SETUP", View::Default), 0u);
    EXPECT_EQ(key.QueryValue("Version", nullptr, nullptr), ENOENT); // its handle sees it gone
    EXPECT_EQ(key.SetString("Version", "again"), ENOENT);           // and does not bring it back
    Key reopened;
    EXPECT_EQ(
        Key::Open(kLM, "SOFTWARE\\Velmora\\QuarnV4\\Setup", View::Default, Access::Read, &reopened),
        ENOENT);
    std::vector<std::string> names;
    // The parent loses only its subkey; its own value Keep stays.
    ASSERT_EQ(parent.EnumSubKeys(&names), 0u);
    EXPECT_TRUE(names.empty());
    ASSERT_EQ(parent.EnumValues(&names), 0u);
    EXPECT_EQ(names, std::vector<std::string>{"Keep"});
    EXPECT_EQ(HiveText(kLM).find("Setup"), std::string::npos);

    EXPECT_EQ(DeleteKey(kLM, "SOFTWARE\\Velmora\\QuarnV4", View::Default), 0u);
    // An empty path names the hive's root, which cannot be deleted.
    EXPECT_EQ(DeleteKey(kLM, "", View::Registry64), EINVAL);
}

// Subkeys come back sorted without regard to case, values in the order they were first set.
TEST_F(RegistryTest, EnumeratesSubkeysSortedAndValuesInInsertionOrder) {
    Key key;
    ASSERT_EQ(Key::Create(kCU, "Software\\List", View::Default, &key), 0u);
    for (const char* name : {"b", "A", "c2", "C1", "\xC3\xA4"}) {
        Key sub;
        ASSERT_EQ(key.CreateSubKey(name, &sub), 0u);
    }
    for (const char* name : {"zeta", "Alpha", "mid"}) {
        ASSERT_EQ(key.SetDword(name, 1), 0u);
    }
    std::vector<std::string> names;
    ASSERT_EQ(key.EnumSubKeys(&names), 0u);
    // The two-byte UTF-8 letter sorts after every ASCII name, and C1 comes before c2 because case
    // is ignored.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "C1", "c2", "\xC3\xA4"}));
    ASSERT_EQ(key.EnumValues(&names), 0u);
    EXPECT_EQ(names, (std::vector<std::string>{"zeta", "Alpha", "mid"}));

    Key empty;
    ASSERT_EQ(key.OpenSubKey("A", Access::Read, &empty), 0u);
    // names still holds five entries from above, so an empty result shows the call replaces the
    // vector's contents rather than appending.
    ASSERT_EQ(empty.EnumSubKeys(&names), 0u);
    EXPECT_TRUE(names.empty());
    ASSERT_EQ(empty.EnumValues(&names), 0u);
    EXPECT_TRUE(names.empty());
}

// Operations on a key never opened return EBADF; malformed paths, names and data return EINVAL.
TEST_F(RegistryTest, RejectsBadArguments) {
    Key closed;
    std::vector<std::string> names;
    EXPECT_EQ(closed.QueryValue("x", nullptr, nullptr), EBADF);
    EXPECT_EQ(closed.SetString("x", "y"), EBADF);
    EXPECT_EQ(closed.EnumValues(&names), EBADF);

    Key key;
    // Rejected paths: an empty component, a leading backslash, a line break and bytes that are not
    // UTF-8.
    EXPECT_EQ(Key::Create(kLM, "SOFTWARE\\\\Empty", View::Default, &key), EINVAL);
    EXPECT_EQ(Key::Create(kLM, "\\SOFTWARE", View::Default, &key), EINVAL);
    EXPECT_EQ(Key::Create(kLM, "SOFTWARE\\Line\nBreak", View::Default, &key), EINVAL);
    EXPECT_EQ(Key::Create(kLM, "SOFTWARE\\Bad\xFFUTF8", View::Default, &key), EINVAL);
    EXPECT_EQ(Key::Open(kLM, "SOFTWARE\\\\Empty", View::Default, Access::Read, &key), EINVAL);
    // A path of 601 components is refused as too deep.
    std::string deep = "SOFTWARE";
    for (int i = 0; i < 600; ++i) {
        deep += "\\k";
    }
    EXPECT_EQ(Key::Create(kLM, deep, View::Default, &key), EINVAL);
    ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\Velmora", View::Default, &key), 0u);
    EXPECT_EQ(key.SetString("Line\nBreak", "x"), EINVAL);
    EXPECT_EQ(key.SetString(std::string("Zero\0", 5), "x"), EINVAL);
    // Null data is refused only when a size is given; null with size 0 stores an empty value.
    EXPECT_EQ(key.SetValue("Null", ValueType::Binary, nullptr, 4), EINVAL);
    EXPECT_EQ(key.SetValue("Null", ValueType::Binary, nullptr, 0), 0u);
    // A copy of an open key, then closed; the copy reports EBADF like a key never opened.
    closed = key;
    closed.Close();
    EXPECT_EQ(closed.SetDword("x", 1), EBADF);
}

// Reads and changes through a key share their checks: a closed key comes first, then the access,
// then the arguments, and a key deleted through another handle is missing for every one of them.
TEST_F(RegistryTest, OperationsCheckInOrderAndSeeADeletedKeyAsMissing) {
    // Three handles to one key: writable, read-only, and a closed copy of the writable one.
    Key writable;
    ASSERT_EQ(Key::Create(kCU, "Software\\Velmora\\Gone", View::Default, &writable), 0u);
    ASSERT_EQ(writable.SetString("Name", "x"), 0u);
    Key readOnly;
    ASSERT_EQ(Key::Open(kCU, "Software\\Velmora\\Gone", View::Default, Access::Read, &readOnly),
              0u);
    Key closed = writable;
    closed.Close();
    std::vector<std::string> names;
    Key sub;
    const std::uint8_t byte = 1;
    struct Case {
        const char* label;
        std::function<ErrorCode()> operation;
        ErrorCode expected;
    };
    // Both tables run only after the key has been deleted, so the first one also shows that a
    // closed key, a missing access right and a bad argument are each reported before the missing
    // key.
    const std::vector<Case> checks = {
        {"closed EnumSubKeys(null)", [&] { return closed.EnumSubKeys(nullptr); }, EBADF},
        {"closed EnumValues(null)", [&] { return closed.EnumValues(nullptr); }, EBADF},
        {"closed DeleteValue", [&] { return closed.DeleteValue("Name"); }, EBADF},
        {"closed SetValue(null)",
         [&] { return closed.SetValue("Name", ValueType::Binary, nullptr, 1); }, EBADF},
        {"read-only SetValue(null)",
         [&] { return readOnly.SetValue("Name", ValueType::Binary, nullptr, 1); }, EACCES},
        {"read-only bad name", [&] { return readOnly.SetString("Bad\nName", "x"); }, EACCES},
        {"EnumSubKeys(null)", [&] { return writable.EnumSubKeys(nullptr); }, EINVAL},
        {"EnumValues(null)", [&] { return readOnly.EnumValues(nullptr); }, EINVAL},
    };
    // Deleted by path, not through any of the handles, which all stay as they are.
    ASSERT_EQ(DeleteKey(kCU, "Software\\Velmora\\Gone", View::Default), 0u);
    const std::vector<Case> gone = {
        {"QueryValue", [&] { return readOnly.QueryValue("Name", nullptr, nullptr); }, ENOENT},
        {"EnumSubKeys", [&] { return readOnly.EnumSubKeys(&names); }, ENOENT},
        {"EnumValues", [&] { return readOnly.EnumValues(&names); }, ENOENT},
        {"OpenSubKey", [&] { return readOnly.OpenSubKey("Sub", Access::Read, &sub); }, ENOENT},
        {"SetValue", [&] { return writable.SetValue("Name", ValueType::Binary, &byte, 1); },
         ENOENT},
        {"DeleteValue", [&] { return writable.DeleteValue("Name"); }, ENOENT},
    };
    // Every failing call must leave the file unchanged, checked after each one.
    const std::string before = HiveText(kCU);
    for (const std::vector<Case>* table : {&checks, &gone}) {
        for (const Case& c : *table) {
            SCOPED_TRACE(c.label);
            platform::SetLastError(0);
            EXPECT_EQ(c.operation(), c.expected);
            EXPECT_EQ(platform::GetLastError(), c.expected);
            EXPECT_EQ(HiveText(kCU), before);
        }
    }
    // The failed enumerations left names empty and the failed OpenSubKey left sub closed.
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(sub.IsOpen());
}

// A key held open sees the file as it is now, whether another writer replaced it, an editor
// rewrote it in place, or it was removed.
TEST_F(RegistryTest, SeesChangesMadeByOthers) {
    Key key;
    ASSERT_EQ(Key::Create(kCU, "Software\\Velmora", View::Default, &key), 0u);
    ASSERT_EQ(key.SetString("Value", "one"), 0u);
    Bytes data;
    ASSERT_EQ(key.QueryValue("Value", nullptr, &data), 0u);

    // Another writer replaces the file with one of the same size.
    std::string text = HiveText(kCU);
    // "one" and "two" have the same length, so the file's size alone cannot show the change; the
    // new inode must.
    text.replace(text.find("\"one\""), 5, "\"two\"");
    ReplaceFile(HiveFilePath(kCU), text);
    ASSERT_EQ(key.QueryValue("Value", nullptr, &data), 0u);
    EXPECT_EQ(data, ToBytes(std::string("two\0", 4)));

    // An editor rewrites it in place.
    text.replace(text.find("\"two\""), 5, "\"three\"");
    testsupport::WriteFileOrFail(HiveFilePath(kCU), text);
    ASSERT_EQ(key.QueryValue("Value", nullptr, &data), 0u);
    EXPECT_EQ(data, ToBytes(std::string("three\0", 6)));

    // The file removed: an empty hive.
    std::filesystem::remove(HiveFilePath(kCU));
    // No file means an empty hive, so the key itself is missing.
    EXPECT_EQ(key.QueryValue("Value", nullptr, &data), ENOENT);
}

// The helper, run from a thread, and this loop write 40 values each to one key at the same time;
// all 80 must survive, so neither writer may overwrite the other's changes with an older copy of
// the file.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceKeepEveryValue) {
    constexpr int kCount = 40;
    const char* path = "SOFTWARE\\Velmora\\Shared";
    // The thread only waits for the helper, leaving this thread free to write at the same time.
    std::thread child([&] {
        EXPECT_EQ(RunChild({"write", "lm", path, "child", std::to_string(kCount)}), 0);
    });
    for (int i = 0; i < kCount; ++i) {
        Key key;
        // Reopens the key for each value so every write starts from the file as it is then.
        ASSERT_EQ(Key::Create(kLM, path, View::Registry64, &key), 0u);
        ASSERT_EQ(key.SetDword("parent" + std::to_string(i), static_cast<std::uint32_t>(i)), 0u);
    }
    child.join();

    Key key;
    ASSERT_EQ(Key::Open(kLM, path, View::Registry64, Access::Read, &key), 0u);
    std::vector<std::string> names;
    ASSERT_EQ(key.EnumValues(&names), 0u);
    // The count covers both prefixes; the loops below check each value's number.
    EXPECT_EQ(names.size(), 2u * kCount);
    for (const char* prefix : {"parent", "child"}) {
        for (int i = 0; i < kCount; ++i) {
            Bytes data;
            EXPECT_EQ(key.QueryValue(prefix + std::to_string(i), nullptr, &data), 0u)
                << prefix << i;
            EXPECT_EQ(data, (Bytes{static_cast<std::uint8_t>(i), 0, 0, 0}));
        }
    }
}

// Four threads each write 15 values to one key and read back their own first value; all 60 must be
// present afterwards.
TEST_F(RegistryTest, ThreadsWritingAtOnceKeepEveryValue) {
    constexpr int kThreads = 4;
    constexpr int kCount = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kCount; ++i) {
                Key key;
                ASSERT_EQ(Key::Create(kCU, "Software\\Threads", View::Default, &key), 0u);
                ASSERT_EQ(key.SetDword("t" + std::to_string(t) + "_" + std::to_string(i), 1), 0u);
                Bytes data;
                // Each thread's first value was written in its first round, so this read must
                // succeed in every round.
                ASSERT_EQ(key.QueryValue("t" + std::to_string(t) + "_0", nullptr, &data), 0u);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Key key;
    ASSERT_EQ(Key::Open(kCU, "Software\\Threads", View::Default, Access::Read, &key), 0u);
    std::vector<std::string> names;
    ASSERT_EQ(key.EnumValues(&names), 0u);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kCount));
}

constexpr const char* kGoodStart = "Windows Registry Editor Version 5.00\n"
                                   "\n"
                                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n"
                                   "\"Good\"=\"yes\"\n";

// Damage confined to the data of a value can be repaired by deleting that value's key; any other
// damage leaves the hive to a person.
TEST_F(RegistryTest, DamagedFilesFailAndAreNeverOverwritten) {
    // A section header 513 levels below the hive's name, for the too deep case.
    std::string deep = "[HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 513; ++i) {
        deep += "\\k";
    }
    deep += "]\n";
    struct Case {
        const char* label;
        std::string content;
        int line;
        bool repairable;
    };
    const std::string good = kGoodStart;
    // Each case gives the file's content, the line the report must name, and whether deleting the
    // key SOFTWARE\A is allowed to repair it.
    const Case cases[] = {
        {"empty file", "", 1, false},
        {"old header", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n", 1, false},
        {"no header", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n", 1, false},
        {"malformed line", good + "not a value line\n", 5, false},
        {"bad hex digit", good + "\"x\"=hex:01,0g\n", 5, true},
        {"hex item too long", good + "\"x\"=hex:01,234\n", 5, true},
        {"bad hex in continuation", good + "\"x\"=hex:01,\\\n  zz\n", 5, true},
        {"hex list running into a key", good + "\"x\"=hex:01,\\\n[HKEY_LOCAL_MACHINE\\B]\n", 5,
         false},
        {"unterminated quote", good + "\"x\"=\"abc\n", 5, true},
        {"unterminated name", good + "\"x=1\n", 5, false},
        {"missing equals", good + "\"x\" \"abc\"\n", 5, false},
        {"text after quote", good + "\"x\"=\"abc\" tail\n", 5, true},
        {"bad escape", good + "\"x\"=\"a\\nb\"\n", 5, true},
        {"long dword", good + "\"x\"=dword:123456789\n", 5, true},
        {"empty dword", good + "\"x\"=dword:\n", 5, true},
        {"odd UTF-16 text", good + "\"x\"=hex(2):41,00,42\n", 5, true},
        {"bad type", good + "\"x\"=hex(zz):00\n", 5, true},
        {"continuation at end", good + "\"x\"=hex:01,\\\n", 5, true},
        {"unknown data", good + "\"x\"=unknown\n", 5, true},
        {"no data", good + "\"x\"=\n", 5, true},
        {"empty quoted name", good + "\"\"=\"x\"\n", 5, false},
        {"value deletion", good + "\"x\"=-\n", 5, true},
        {"key deletion", good + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n", 5, false},
        {"unterminated key", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\B\n", 5, false},
        {"other hive", good + "[HKEY_CURRENT_USER\\Software]\n", 5, false},
        {"empty key name", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\B]\n", 5, false},
        {"control character",
         good + "\"x\"=\"a\x01"
                "b\"\n",
         5, false},
        {"binary garbage", good + std::string("\x00\x01\x02\xff\xfe garbage", 14), 5, false},
        {"invalid UTF-8", good + "\"x\"=\"\xC3\x28\"\n", 5, false},
        {"too deep", good + deep, 5, false},
        {"value before any key", "Windows Registry Editor Version 5.00\n\"x\"=\"y\"\n", 2, false},
        {"odd UTF-16 file", "\xFF\xFEW", 1, false},
    };
    const std::string file = HiveFilePath(kLM);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ReplaceFile(file, c.content);
        TakeReports();

        Key key;
        platform::SetLastError(0);
        // Reading and creating both fail with EBADMSG whatever the damage.
        EXPECT_EQ(Key::Open(kLM, "SOFTWARE\\A", View::Registry64, Access::Read, &key), EBADMSG);
        EXPECT_EQ(platform::GetLastError(), static_cast<ErrorCode>(EBADMSG));
        EXPECT_EQ(Key::Create(kLM, "SOFTWARE\\New", View::Registry64, &key), EBADMSG);
        // Opening for writing is allowed only when the damage can be repaired, and the same
        // expectation holds for DeleteKey below.
        const ErrorCode repairable = c.repairable ? 0 : EBADMSG;
        EXPECT_EQ(Key::Open(kLM, "SOFTWARE\\A", View::Registry64, Access::ReadWrite, &key),
                  repairable);
        // None of these calls may rewrite a damaged file.
        EXPECT_EQ(testsupport::ReadFileOrFail(file), c.content);

        // Three calls met the same damaged file, but only the first, Key::Open, reported it.
        const auto seen = TakeReports();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].source, "registry");
        EXPECT_EQ(seen[0].function, "Key::Open");
        const std::string prefix = file + ": line " + std::to_string(c.line) + ": ";
        // The report begins with the file, the line and a colon, and a reason of at least one
        // character follows.
        EXPECT_EQ(seen[0].text.substr(0, prefix.size()), prefix) << seen[0].text;
        EXPECT_GT(seen[0].text.size(), prefix.size());

        // Where the damage lies in a value of SOFTWARE\A, deleting that key removes it; elsewhere
        // the deletion fails and the file is untouched.
        EXPECT_EQ(DeleteKey(kLM, "SOFTWARE\\A", View::Registry64), repairable);
        if (c.repairable) {
            // After the repair SOFTWARE reads again and A is gone.
            EXPECT_EQ(Key::Open(kLM, "SOFTWARE", View::Registry64, Access::Read, &key), 0u);
            EXPECT_EQ(Key::Open(kLM, "SOFTWARE\\A", View::Registry64, Access::Read, &key), ENOENT);
        } else {
            EXPECT_EQ(testsupport::ReadFileOrFail(file), c.content);
        }
    }
    // The other hive is not affected.
    Key key;
    // Damage in the machine hive must not block writes to the user's hive.
    EXPECT_EQ(Key::Create(kCU, "Software\\Velmora", View::Default, &key), 0u);
}

// Once the damage of one file version has been reported, later calls fail with EBADMSG without a
// new report; a different damaged version is reported once again, and a valid file clears the
// state.
TEST_F(RegistryTest, DamageIsReportedOncePerFileVersionAndARepairHeals) {
    const std::string file = HiveFilePath(kLM);
    ReplaceFile(file, std::string(kGoodStart));
    Key key;
    ASSERT_EQ(Key::Open(kLM, "SOFTWARE\\A", View::Registry64, Access::ReadWrite, &key), 0u);

    const std::string damaged = std::string(kGoodStart) + "\"x\"=hex:zz\n";
    ReplaceFile(file, damaged);
    std::vector<std::string> names;
    // The key was opened while the file was valid, and still every operation now fails.
    EXPECT_EQ(key.QueryValue("Good", nullptr, nullptr), EBADMSG);
    EXPECT_EQ(key.SetString("Good", "no"), EBADMSG);
    EXPECT_EQ(key.DeleteValue("Good"), EBADMSG);
    EXPECT_EQ(key.EnumValues(&names), EBADMSG);
    EXPECT_EQ(key.EnumSubKeys(&names), EBADMSG);
    EXPECT_EQ(testsupport::ReadFileOrFail(file), damaged);
    auto seen = TakeReports();
    ASSERT_EQ(seen.size(), 1u);
    // The first operation to meet the damage names itself in the report.
    EXPECT_EQ(seen[0].function, "Key::QueryValue");
    EXPECT_EQ(seen[0].text, file + ": line 5: bad hex data: \"zz\" is not a byte");

    // Another damaged version is reported again, first found by a write.
    const std::string damagedAgain = damaged + "more\n";
    ReplaceFile(file, damagedAgain);
    // The appended line makes a new version; the write meets it first, and the report names
    // Key::SetValue.
    EXPECT_EQ(key.SetDword("Good", 1), EBADMSG);
    EXPECT_EQ(key.QueryValue("Good", nullptr, nullptr), EBADMSG);
    seen = TakeReports();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].function, "Key::SetValue");
    EXPECT_EQ(testsupport::ReadFileOrFail(file), damagedAgain);

    // A valid file again: writes work and no report is made.
    ReplaceFile(file, std::string(kGoodStart));
    EXPECT_EQ(key.SetString("Good", "again"), 0u);
    Bytes data;
    ASSERT_EQ(key.QueryValue("Good", nullptr, &data), 0u);
    EXPECT_EQ(data, ToBytes(std::string("again\0", 6)));
    EXPECT_TRUE(TakeReports().empty());
}

// Builds a valid hive from every kind of value plus a nested subkey, then feeds prefixes, random
// bytes and mutated copies to the reader. A read must end in 0, ENOENT or EBADMSG, and a key that
// opens must enumerate and query in full; every eighth input also checks that a write either
// leaves the file alone or leaves a file that reads back.
TEST_F(RegistryTest, SurvivesRandomAndTruncatedInput) {
    {
        Key key;
        ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\Velmora\\QuarnV4", View::Registry64, &key), 0u);
        for (const TypedValue& value : EveryKindOfValue()) {
            ASSERT_EQ(key.SetValue(value.name, value.type, value.data.data(), value.data.size()),
                      0u);
        }
        Key sub;
        ASSERT_EQ(key.CreateSubKey("Sub\\Deeper", &sub), 0u);
    }
    const std::string file = HiveFilePath(kLM);
    const std::string valid = testsupport::ReadFileOrFail(file);

    // A fixed seed gives every run the same inputs, so a failing input index can be reproduced.
    std::mt19937 random(20240229);
    const auto randomBytes = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random() & 0xFF);
        }
        return bytes;
    };
    std::vector<std::string> inputs;
    // Every third prefix of the valid file, from the empty file upward, which cuts lines and hex
    // lists at many points.
    for (std::size_t size = 0; size < valid.size(); size += 3) {
        inputs.push_back(valid.substr(0, size));
    }
    // Each of 200 rounds adds up to 399 random bytes, as many again after a valid header, and the
    // valid file with one to three bytes replaced.
    for (int i = 0; i < 200; ++i) {
        inputs.push_back(randomBytes(random() % 400));
        inputs.push_back("Windows Registry Editor Version 5.00\n" + randomBytes(random() % 400));
        std::string mutated = valid;
        // 1 + random() % 3 gives one to three replacements; two of them may hit the same position.
        for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips) {
            mutated[random() % mutated.size()] = static_cast<char>(random() & 0xFF);
        }
        inputs.push_back(mutated);
    }

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        ReplaceFile(file, inputs[i]);
        Key key;
        const ErrorCode opened =
            Key::Open(kLM, "SOFTWARE\\Velmora\\QuarnV4", View::Registry64, Access::Read, &key);
        ASSERT_TRUE(opened == 0 || opened == ENOENT || opened == EBADMSG) << opened;
        // names first holds the subkeys and is then overwritten by the value names, which are
        // queried.
        if (opened == 0) {
            std::vector<std::string> names;
            ASSERT_EQ(key.EnumSubKeys(&names), 0u);
            ASSERT_EQ(key.EnumValues(&names), 0u);
            for (const std::string& name : names) {
                ASSERT_EQ(key.QueryValue(name, nullptr, nullptr), 0u);
            }
        }
        if (i % 8 == 0) {
            // A write either keeps the file as it was or leaves a file that reads back.
            const ErrorCode written = Key::Create(kLM, "SOFTWARE\\Fuzz", View::Registry64, &key);
            // A damaged file must stay exactly as it was.
            if (written == EBADMSG) {
                EXPECT_EQ(testsupport::ReadFileOrFail(file), inputs[i]);
            } else {
                ASSERT_EQ(written, 0u);
                ASSERT_EQ(key.SetDword("Written", 1), 0u);
                // Forces a new read so the value is found in the written file, not in the cache.
                Touch(file);
                ASSERT_EQ(key.QueryValue("Written", nullptr, nullptr), 0u);
            }
        }
    }
}

// The writer ends every line with a line break; a file without one at its end was cut short.
// A cut value can be deleted; a cut key line leaves the hive to a person.
TEST_F(RegistryTest, CutLastLineIsDamagedAndACutValueCanBeDeleted) {
    struct Case {
        const char* label;
        std::string tail;
        bool repairable;
    };
    const Case cases[] = {
        {"dword", "\"x\"=dword:0000", true},
        {"text", "\"x\"=\"abc\"", true},
        {"hex continuation", "\"x\"=hex:01,02,\\\n  03,0", true},
        {"key line", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\B]", false},
        {"comment", "; note", false},
    };
    const std::string file = HiveFilePath(kLM);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string content = std::string(kGoodStart) + c.tail;
        ReplaceFile(file, content);
        TakeReports();
        Key key;
        // Reading fails for every cut tail, a comment included.
        EXPECT_EQ(Key::Open(kLM, "SOFTWARE\\A", View::Registry64, Access::Read, &key), EBADMSG);
        const auto seen = TakeReports();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, file + ": line 5: the last line has no line break: the file was "
                                       "cut short");

        // Only a cut value can be repaired; a cut key line or comment also blocks opening for
        // writing.
        const ErrorCode repairable = c.repairable ? 0 : EBADMSG;
        ASSERT_EQ(Key::Open(kLM, "SOFTWARE\\A", View::Registry64, Access::ReadWrite, &key),
                  repairable);
        if (!c.repairable) {
            continue;
        }
        // Changes that leave the damage are not written; deleting the cut value repairs the hive.
        EXPECT_EQ(key.SetDword("y", 1), EBADMSG);
        EXPECT_EQ(testsupport::ReadFileOrFail(file), content);
        // Deleting the cut value x removes the damage, so this change is written.
        EXPECT_EQ(key.DeleteValue("x"), 0u);
        Bytes data;
        EXPECT_EQ(key.QueryValue("Good", nullptr, &data), 0u);
        EXPECT_EQ(data, ToBytes(std::string("yes\0", 4)));
        EXPECT_EQ(key.QueryValue("x", nullptr, nullptr), ENOENT);
        // The rewritten file ends with a line break again.
        EXPECT_EQ(HiveText(kLM).back(), '\n');
        // The cut file was reported once already, on the first Open; the repaired file reports
        // nothing.
        EXPECT_TRUE(TakeReports().empty());
    }
}

// A hive text of a little more than the reader takes: a key with a small value and a key with
// one large binary value.
std::string OversizedHive() {
    // The large value sits in its own key A\Big, so deleting that key or that value shrinks the
    // file below the limit again.
    std::string text = std::string(kGoodStart) + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Big]\n";
    const std::string line =
        "  00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,\\\n";
    // Reserving the final size up front avoids repeated reallocation of a string of about
    // kMaxHiveFileSize bytes.
    text.reserve(platform::registry::kMaxHiveFileSize + 2 * line.size());
    text += "\"Big\"=hex:00,\\\n";
    // Appends continuation lines of 21 zero bytes until the text is just past the limit, then
    // closes the list with one more byte on a line that ends the value.
    while (text.size() <= platform::registry::kMaxHiveFileSize) {
        text += line;
    }
    text += "  00\n";
    return text;
}

// A change whose file would pass the hive limit fails with EFBIG and sets the last error, writes
// nothing, reports once, and leaves the key usable.
TEST_F(RegistryTest, ChangeThatWouldOutgrowTheReaderIsRefused) {
    Key key;
    ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\A", View::Registry64, &key), 0u);
    ASSERT_EQ(key.SetDword("Small", 1), 0u);
    const std::string before = HiveText(kLM);
    // Three characters of text for every byte.
    const Bytes big(platform::registry::kMaxHiveFileSize / 3 + 1, 0x5a);
    platform::SetLastError(0);
    // With kMaxHiveFileSize / 3 + 1 bytes the hex text alone passes the limit, before any other
    // line is counted.
    EXPECT_EQ(key.SetValue("Big", ValueType::Binary, big.data(), big.size()), EFBIG);
    EXPECT_EQ(platform::GetLastError(), static_cast<ErrorCode>(EFBIG));
    EXPECT_EQ(HiveText(kLM), before);
    const auto seen = TakeReports();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].function, "Key::SetValue");
    EXPECT_NE(seen[0].text.find("more than the 64 MiB a hive may hold"), std::string::npos)
        << seen[0].text;
    // The refused change left the earlier value readable.
    EXPECT_EQ(key.QueryValue("Small", nullptr, nullptr), 0u);
}

// A file already over the limit cannot be read, yet a key in it can be opened for writing, and
// each of three changes that shrink the file back under the limit repairs the hive.
TEST_F(RegistryTest, OversizedHiveIsReportedAndCanBeRepaired) {
    struct Case {
        const char* label;
        std::function<ErrorCode(Key&)> repair;
    };
    const Case cases[] = {
        {"delete the value", [](Key& big) { return big.DeleteValue("Big"); }},
        {"replace the value", [](Key& big) { return big.SetDword("Big", 1); }},
        {"delete the key",
         [](Key&) { return DeleteKey(kLM, "SOFTWARE\\A\\Big", View::Registry64); }},
    };
    const std::string file = HiveFilePath(kLM);
    const std::string oversized = OversizedHive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ReplaceFile(file, oversized);
        TakeReports();
        Key key;
        // Reading the oversized file fails with a report that names only the file and the size,
        // with no line number.
        EXPECT_EQ(Key::Open(kLM, "SOFTWARE\\A", View::Registry64, Access::Read, &key), EBADMSG);
        const auto seen = TakeReports();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].function, "Key::Open");
        EXPECT_EQ(seen[0].text,
                  file + ": the file is larger than 64 MiB, the most a hive may hold");

        Key big;
        // Opening for writing succeeds because the oversize can be repaired.
        ASSERT_EQ(Key::Open(kLM, "SOFTWARE\\A\\Big", View::Registry64, Access::ReadWrite, &big),
                  0u);
        // A change that makes it larger still is refused.
        const Bytes more(1024 * 1024, 1);
        // A further mebibyte would make the file larger still, so it is refused and the file keeps
        // its size.
        EXPECT_EQ(big.SetValue("More", ValueType::Binary, more.data(), more.size()), EFBIG);
        EXPECT_EQ(std::filesystem::file_size(file), oversized.size());
        // Each repair removes the large value, directly or with its key, which brings the file
        // back under the limit.
        ASSERT_EQ(c.repair(big), 0u);
        ASSERT_EQ(Key::Open(kLM, "SOFTWARE\\A", View::Registry64, Access::Read, &key), 0u);
        Bytes data;
        EXPECT_EQ(key.QueryValue("Good", nullptr, &data), 0u);
        EXPECT_EQ(data, ToBytes(std::string("yes\0", 4)));
    }
}

// A FIFO in place of the hive must not block the reader: a second process tries, and is killed
// if it hangs.
TEST_F(RegistryTest, FifoInPlaceOfAHiveIsRefusedWithoutBlocking) {
    // Puts a FIFO where the machine hive belongs, after making its folder.
    const std::string file = HiveFilePath(kLM);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    for (const char* command : {"dump", "write"}) {
        SCOPED_TRACE(command);
        // Both a read and a write run in a separate process, so a reader that blocked opening the
        // FIFO would hang only the helper, which Wait kills after 30 seconds.
        Child child(std::string_view(command) == "dump"
                        ? std::vector<std::string>{"dump", "lm", "SOFTWARE\\A"}
                        : std::vector<std::string>{"write", "lm", "SOFTWARE\\A", "v", "1"});
        // The helper's error exit is 1; -1 would mean Wait timed out.
        ASSERT_EQ(child.Wait(30), 1) << "blocked on the FIFO";
    }
    Key key;
    EXPECT_EQ(Key::Open(kLM, "SOFTWARE\\A", View::Registry64, Access::Read, &key), EBADMSG);
    EXPECT_EQ(Key::Create(kLM, "SOFTWARE\\A", View::Registry64, &key), EBADMSG);
    // Two calls in this process but one report: the FIFO is reported once.
    const auto seen = TakeReports();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, file + ": not a regular file");
    struct stat info;
    // lstat shows the FIFO was neither replaced nor removed by the failed write.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Permission bits of a path; a failed stat records a test failure and yields 0, since info starts
// zeroed.
unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// New hives: the user's private, the machine's readable by every account, in a folder they can
// all reach, whatever the umask. A rewrite keeps the mode it finds.
TEST_F(RegistryTest, HiveModesAndFolderAreOpenAsTheirKindNeeds) {
    // Each case removes the folder, optionally recreates it and the hive with given modes, makes a
    // key, and checks the resulting modes.
    const std::string folder = sandbox_ / "root/registry";
    struct Case {
        const char* label;
        unsigned folderBefore; // 0: no folder yet
        RootKey root;
        unsigned hiveBefore; // 0: no hive yet
        unsigned hiveAfter;
    };
    const Case cases[] = {
        {"new machine hive", 0, kLM, 0, platform::registry::kMachineHiveMode},
        {"new user hive", 0, kCU, 0, platform::registry::kUserHiveMode},
        {"owner-only folder of an earlier version", 0700, kLM, 0, 0644},
        {"kept mode of the machine hive", 0755, kLM, 0640, 0640},
        {"kept mode of the user hive", 0755, kCU, 0644, 0644},
    };
    // A umask of 077 would strip all group and other bits from new files and folders, so the
    // expected modes show they are set regardless of it; the old umask is put back after the loop.
    const mode_t umask = ::umask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts every case without the folder or any hive.
        std::filesystem::remove_all(folder);
        if (c.folderBefore != 0) {
            ASSERT_TRUE(std::filesystem::create_directories(folder));
            ASSERT_EQ(::chmod(folder.c_str(), c.folderBefore), 0);
        }
        if (c.hiveBefore != 0) {
            testsupport::WriteFileOrFail(HiveFilePath(c.root),
                                         "Windows Registry Editor Version 5.00\n\n");
            ASSERT_EQ(::chmod(HiveFilePath(c.root).c_str(), c.hiveBefore), 0);
        }
        Key key;
        // The first write creates or rewrites the hive, and an existing hive's mode must survive
        // the rewrite.
        ASSERT_EQ(Key::Create(c.root, "Software\\Velmora", View::Registry64, &key), 0u);
        EXPECT_EQ(ModeOf(HiveFilePath(c.root)), c.hiveAfter);
        // The folder ends with kRegistryFolderMode in every case, even one created earlier as
        // owner-only.
        EXPECT_EQ(ModeOf(folder), platform::registry::kRegistryFolderMode);
    }
    ::umask(umask);
}

// A hive rewritten by another account (an elevated installer) stays its owner's: owner, group and
// mode are kept, and so is the lock file's owner. Handing files to others needs root.
TEST_F(RegistryTest, RewriteByAnotherAccountKeepsTheOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand the hive to another account";
    }
    constexpr uid_t kOther = 65534;
    for (const RootKey root : {kCU, kLM}) {
        SCOPED_TRACE(root == kCU ? "user hive" : "machine hive");
        Key key;
        ASSERT_EQ(Key::Create(root, "Software\\Velmora", View::Registry64, &key), 0u);
        const std::string file = HiveFilePath(root);
        const unsigned mode = ModeOf(file);
        // Only the hive is handed to the other account; the write that follows runs as root.
        ASSERT_EQ(::chown(file.c_str(), kOther, kOther), 0);
        ASSERT_EQ(key.SetDword("ByRoot", 1), 0u);
        // The lock file must also end up with the other account as owner and group, though chown
        // was applied to the hive only.
        for (const std::string& path : {file, file + ".lock"}) {
            SCOPED_TRACE(path);
            struct stat info;
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, kOther);
            EXPECT_EQ(info.st_gid, kOther);
        }
        // The rewrite keeps the mode found before chown.
        EXPECT_EQ(ModeOf(file), mode);
    }
}

// A writer that stopped while holding the hive's lock delays other writers only for a while;
// readers are not held up at all.
TEST_F(RegistryTest, HungWriterFailsChangesAfterAWaitButNotReads) {
    Key key;
    ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\A", View::Registry64, &key), 0u);
    ASSERT_EQ(key.SetDword("Before", 1), 0u);
    const std::string before = HiveText(kLM);
    // The holder takes the lock, leaves a temporary file and prints its name, so reading that line
    // waits until the lock is held.
    Child holder({"hold", "lm"});
    ASSERT_FALSE(holder.Read(true).empty());

    Bytes data;
    // A read goes on while the lock is held.
    EXPECT_EQ(key.QueryValue("Before", nullptr, &data), 0u);
    // A second writer gives up (exit code 1) instead of waiting for ever.
    Child writer({"write", "lm", "SOFTWARE\\A", "During", "1"});
    // The helper gives up after its own wait and exits with 1; the 60 seconds here only catch a
    // helper still blocked.
    ASSERT_EQ(writer.Wait(60), 1) << "-1: still waiting for the lock";
    platform::SetLastError(0);
    // This process gives up too, with ETIMEDOUT, leaving the file untouched and making one report.
    EXPECT_EQ(key.SetDword("During", 1), ETIMEDOUT);
    EXPECT_EQ(platform::GetLastError(), static_cast<ErrorCode>(ETIMEDOUT));
    EXPECT_EQ(HiveText(kLM), before);
    const auto seen = TakeReports();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].function, "Key::SetValue");
    EXPECT_NE(seen[0].text.find("the change is not made: another process has held the hive's lock"),
              std::string::npos)
        << seen[0].text;

    // Killing the holder ends its lock, so the next write succeeds.
    holder.Kill();
    EXPECT_EQ(key.SetDword("After", 1), 0u);
}

// Each killed writer leaves its temporary file; the next writer of that hive removes them all,
// and nothing else.
TEST_F(RegistryTest, TemporaryFilesOfKilledWritersAreRemoved) {
    // Each holder below is killed while holding the lock, after its temporary file's name has been
    // read, so three temporary files remain beside the hive.
    Key key;
    ASSERT_EQ(Key::Create(kLM, "SOFTWARE\\A", View::Registry64, &key), 0u);
    std::vector<std::string> orphans;
    for (int i = 0; i < 3; ++i) {
        Child writer({"hold", "lm"});
        orphans.push_back(writer.Read(true));
        writer.Kill();
        ASSERT_TRUE(std::filesystem::exists(orphans.back())) << orphans.back();
    }
    const std::string file = HiveFilePath(kLM);
    // Files that must survive: another name beside this hive, its lock file, and a file beside the
    // user's hive with a six-character suffix like a temporary name.
    const std::vector<std::string> others = {file + ".backup1", file + ".lock",
                                             HiveFilePath(kCU) + ".Ab12Cd"};
    for (const std::string& other : others) {
        testsupport::WriteFileOrFail(other, "x");
    }
    // The next write to this hive is the one that removes the orphans.
    ASSERT_EQ(key.SetDword("After", 1), 0u);
    for (const std::string& orphan : orphans) {
        EXPECT_FALSE(std::filesystem::exists(orphan)) << orphan;
    }
    for (const std::string& other : others) {
        EXPECT_TRUE(std::filesystem::exists(other)) << other;
    }
    EXPECT_EQ(key.QueryValue("After", nullptr, nullptr), 0u);
}

// Outside the fixture, so the test installs and resets sinks itself. With no sink set, a report
// goes to standard error as one line, its three parts joined by ": ".
TEST(DiagnosticsTest, DefaultSinkWritesOneLineToStandardError) {
    platform::SetDiagnosticSink(nullptr);
    testing::internal::CaptureStderr();
    platform::ReportDiagnostic("registry", "Key::Open", "file: line 3: what is wrong");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "registry: Key::Open: file: line 3: what is wrong\n");

    // A sink installed afterwards receives the source, function and text unchanged and as separate
    // parts.
    platform::SetDiagnosticSink(&CaptureReport);
    TakeReports();
    platform::ReportDiagnostic("source", "function", "text");
    platform::SetDiagnosticSink(nullptr);
    const auto seen = TakeReports();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].source, "source");
    EXPECT_EQ(seen[0].function, "function");
    EXPECT_EQ(seen[0].text, "text");
}

} // namespace
