/*
 * Tests GPPSEx, the INI reader, on files written into a sandbox: plain text and number reads,
 * files scrambled with the key from IniScrambleKey, and the file cache started by
 * InitIniFileCache, including concurrent use. The fixture releases the cache and resets the logger
 * after every test, so no test sees files cached by another. Scrambled applies the scrambling rule
 * on its own, so ApplyIniScramble is checked against the rule and not against itself.
 */
#include "runtime/inis.h"

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qvaux/qvlogger.h"
#include "testsupport/logcapture.h"
#include "testsupport/testsupport.h"

namespace {

// Written independently of ApplyIniScramble, straight from the rule of the format.
std::string Scrambled(const std::string& plain, std::string_view key) {
    std::string data = plain;
    // A shorter key repeats over the data, so data byte i is XORed with key[i % key size]. A
    // longer or equal key is folded onto the data: with 8 data bytes and a 36-byte key, data[0]
    // takes key[0], key[8], key[16], key[24] and key[32].
    if (key.size() < data.size()) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
        }
    } else {
        for (std::size_t i = 0; i < key.size(); ++i) {
            data[i % data.size()] = static_cast<char>(data[i % data.size()] ^ key[i]);
        }
    }
    // The leading "$" marks a scrambled file.
    return "$" + data;
}

class IniTest : public ::testing::Test {
protected:
    void TearDown() override {
        ReleaseIniFileCache();
        log_.reset();
        QvLogResetForTesting();
    }
    testsupport::Sandbox sandbox_;
    // Installed by the test that reads the log, removed before the logger is reset.
    std::optional<testsupport::LogCapture> log_;
};

TEST_F(IniTest, TextAndNumberReads) {
    const std::string file = sandbox_ / "qv32gl.ini";
    testsupport::WriteFileOrFail(file, "; comment\r\n"
                                       "[INSTALL]\r\n"
                                       "ReleaseID=55\r\n"
                                       "Name =  Quarn Station  \r\n"
                                       "Negative=-12abc\r\n"
                                       "Letters=abc\r\n"
                                       "Empty=\r\n"
                                       "Quoted=\"7\"\r\n"
                                       "QuotedBlanks=\" 8 \"\r\n"
                                       "[install]\r\n"
                                       "ReleaseID=99\r\n");
    // Each row reads one key both as text and as a number. The number reader takes leading digits
    // ("-12abc" gives -12) and gives 0, not the default, for letters. An empty value gives empty
    // text but the number default, and the second [install] section's 99 is never reached.
    const struct {
        const char* section;
        const char* key;
        const char* textDefault;
        const char* text;
        int numberDefault;
        int number;
    } cases[] = {
        {"INSTALL", "ReleaseID", "x", "55", 36, 55},
        // Names without regard to case; the first section of a name wins.
        {"install", "releaseid", "x", "55", 36, 55},
        {"INSTALL", "Name", "x", "Quarn Station", 1, 0},
        {"INSTALL", "Negative", "x", "-12abc", 1, -12},
        {"INSTALL", "Letters", "x", "abc", 1, 0},
        {"INSTALL", "Empty", "x", "", 5, 5},
        {"INSTALL", "Quoted", "x", "7", 1, 7},
        // Blanks inside the quotes are kept; the number is read past them.
        {"INSTALL", "QuotedBlanks", "x", " 8 ", 1, 8},
        // Missing: the default, without trailing blanks.
        {"INSTALL", "Missing", "dflt  ", "dflt", 36, 36},
        {"Other", "ReleaseID", "", "", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(GPPSEx(c.section, c.key, std::string_view(c.textDefault), file), c.text);
        EXPECT_EQ(GPPSEx(c.section, c.key, c.numberDefault, file), c.number);
    }
    EXPECT_EQ(GPPSEx("INSTALL", "ReleaseID", std::string_view("none"), sandbox_ / "missing.ini"),
              "none");
    EXPECT_EQ(GPPSEx("INSTALL", "ReleaseID", 36, sandbox_ / "missing.ini"), 36);
    // File names are matched without regard to case.
    EXPECT_EQ(GPPSEx("INSTALL", "ReleaseID", 36, sandbox_ / "QV32GL.INI"), 55);
}

TEST_F(IniTest, ScrambledFilesWithKeyShorterAndLongerThanTheData) {
    const std::string_view key = IniScrambleKey();
    // The equal-length case is built for exactly 36 bytes: "[S]\nkey=" is 8 characters and
    // "\nz=1\n" is 5, so 23 'y' fill the rest.
    ASSERT_EQ(key.size(), 36u);
    const struct {
        const char* label;
        std::string plain;
        const char* section;
        const char* name;
        const char* value;
    } cases[] = {
        {"data longer than the key",
         "[INSTALL]\r\nReleaseID=57\r\nStation=Filiale Nord\r\nComment=" + std::string(80, 'x') +
             "\r\n",
         "INSTALL", "Station", "Filiale Nord"},
        {"data shorter than the key", "[A]\nk=v\n", "A", "k", "v"},
        {"data as long as the key", "[S]\nkey=" + std::string(36 - 13, 'y') + "\nz=1\n", "S", "z",
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = sandbox_ / (std::string(c.label) + ".ini");
        const std::string scrambled = Scrambled(c.plain, key);
        testsupport::WriteFileOrFail(file, scrambled);
        EXPECT_EQ(GPPSEx(c.section, c.name, std::string_view("-"), file), c.value);

        // ApplyIniScramble agrees with the rule and is its own inverse.
        std::vector<std::uint8_t> bytes(c.plain.begin(), c.plain.end());
        ApplyIniScramble(bytes, key);
        // substr(1) drops the "$" marker, leaving only the scrambled bytes.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), scrambled.substr(1));
        ApplyIniScramble(bytes, key);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.plain);
    }
    // A "$" alone is an empty scrambled file.
    testsupport::WriteFileOrFail(sandbox_ / "dollar.ini", "$");
    // With no data after the marker, every lookup gives its default.
    EXPECT_EQ(GPPSEx("A", "k", 3, sandbox_ / "dollar.ini"), 3);
}

TEST_F(IniTest, CacheReadsEachFileOnceUntilReleased) {
    QvLogSetOverrideLevel(QVLOG_DEBUG1);
    // Captures log output so the number of real file reads can be counted.
    log_.emplace();

    const std::string file = sandbox_ / "debug.ini";
    testsupport::WriteFileOrFail(file, "[UIDEBUG]\nDISABLEGHOSTING=1\n");
    InitIniFileCache();
    EXPECT_EQ(GPPSEx("UIDEBUG", "DISABLEGHOSTING", 0, file), 1);
    testsupport::WriteFileOrFail(file, "[UIDEBUG]\nDISABLEGHOSTING=2\n");
    // Still 1 after the file was rewritten, so the value comes from the cache and not the disk.
    EXPECT_EQ(GPPSEx("UIDEBUG", "DISABLEGHOSTING", 0, file), 1);
    // A different case of section, key and file name reaches the same cached entry, as the single
    // "Reading file into Cache" line below confirms.
    EXPECT_EQ(GPPSEx("uidebug", "disableghosting", std::string_view(), sandbox_ / "DEBUG.INI"),
              "1");
    EXPECT_EQ(log_->Count("[CIniFileCache::GetCachedIniFile,s] - GetCachedIniFile: Reading "
                          "file into Cache: " +
                          file + "\r\n"),
              1u);
    // Exactly one DEBUG2 line from the "inis" source is expected across these reads.
    EXPECT_EQ(log_->Count("] [DEBUG2] [inis] ["), 1u);

    // A missing file is looked for again.
    const std::string later = sandbox_ / "later.ini";
    EXPECT_EQ(GPPSEx("A", "k", 0, later), 0);
    testsupport::WriteFileOrFail(later, "[A]\nk=4\n");
    EXPECT_EQ(GPPSEx("A", "k", 0, later), 4);

    ReleaseIniFileCache();
    // After the release the cache is empty, so the rewritten value 2 is read from disk.
    EXPECT_EQ(GPPSEx("UIDEBUG", "DISABLEGHOSTING", 0, file), 2);
}

TEST_F(IniTest, ConcurrentReadersShareTheCache) {
    InitIniFileCache();
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(sandbox_ / ("f" + std::to_string(i) + ".ini"));
        testsupport::WriteFileOrFail(files.back(), "[S]\nn=" + std::to_string(i) + "\n");
    }
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&files, &wrong, t] {
            for (int round = 0; round < 50; ++round) {
                // Thread t reads file (t + round) % 4, so in each round the four threads ask for
                // four different files, and round 0 fills the cache from all threads at once.
                const int i = (t + round) % 4;
                if (GPPSEx("S", "n", -1, files[static_cast<std::size_t>(i)]) != i) {
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

} // namespace
