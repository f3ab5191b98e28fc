// Narrow texts on Windows are in the ANSI code page; UTF-16 only at the system's interfaces.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "../../win32/text_internal.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/windows1252.h"

namespace {

using platform::win32::NarrowToWide;
using platform::win32::WideToNarrow;

// Every test is skipped unless the ANSI code page is 1252, because expected bytes such as FC for ü
// and 80 for € are that page's.
class TextWin : public ::testing::Test {
protected:
    void SetUp() override {
        if (::GetACP() != 1252) {
            GTEST_SKIP() << "The tables are those of the Windows-1252 code page; this system's "
                            "ANSI code page is "
                         << ::GetACP();
        }
    }
};

// WideToNarrow must either convert every character or fail with kErrorNoTranslation. U+0101 has no
// 1252 form and must not be replaced by a look-alike letter, which could name another file.
TEST_F(TextWin, ConvertsExactlyOrNotAtAll) {
    const struct {
        const char* name;
        std::wstring wide;
        bool representable;
        std::string narrow;
    } cases[] = {
        {"ASCII", L"C:\\Quarn\\setup.exe", true, "C:\\Quarn\\setup.exe"},
        {"u umlaut", L"C:\\Pr\u00FCfung\\quarn.msi", true,
         "C:\\Pr\xFC"
         "fung\\quarn.msi"},
        {"euro sign", L"100 \u20AC", true, "100 \x80"},
        {"empty", L"", true, ""},
        {"Cyrillic", L"C:\\\u0416\\quarn.msi", false, ""},
        {"a best fit would be a wrong file", L"C:\\\u0101\\quarn.msi", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is preset, so a successful conversion must visibly overwrite it.
        std::string narrow = "old";
        EXPECT_EQ(WideToNarrow(c.wide, &narrow), c.representable);
        if (!c.representable) {
            EXPECT_EQ(platform::GetLastError(), platform::kErrorNoTranslation);
            continue;
        }
        EXPECT_EQ(narrow, c.narrow);
        std::wstring back;
        // Each converted text is converted back, which checks that the round trip is exact.
        ASSERT_TRUE(NarrowToWide(narrow, &back));
        EXPECT_EQ(back, c.wide);
    }
}

TEST_F(TextWin, CatalogTextsNeedNoConversion) {
    const std::string text = "Pr\xFC"
                             "fung \x80 \xE4\xF6\xDF";
    // With code page 1252 active, the text must come back byte for byte, including 80 and FC.
    EXPECT_EQ(platform::Windows1252ToNarrow(text), text);
}

TEST_F(TextWin, EnvironmentValuesInTheCodePageOrAClearError) {
    // The values are set through the wide API, so the test controls their exact UTF-16 content.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QUARN_TEXT_TEST_UMLAUT", L"Gr\u00FC\u00DFe"));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QUARN_TEXT_TEST_CYRILLIC", L"\u0416"));
    std::string value;
    EXPECT_TRUE(platform::GetEnvironmentValue("QUARN_TEXT_TEST_UMLAUT", &value));
    EXPECT_EQ(value, "Gr\xFC\xDF"
                     "e");
    // The value is preset again to show that a failed conversion leaves the output untouched.
    value = "old";
    EXPECT_FALSE(platform::GetEnvironmentValue("QUARN_TEXT_TEST_CYRILLIC", &value));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNoTranslation);
    EXPECT_EQ(value, "old");
    ::SetEnvironmentVariableW(L"QUARN_TEXT_TEST_UMLAUT", nullptr);
    ::SetEnvironmentVariableW(L"QUARN_TEXT_TEST_CYRILLIC", nullptr);
}

} // namespace
