#include "quarnsign/inspectreport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
    const char* name;
    std::string value;
    std::string shown;
};

TEST(InspectReport, EscapesEveryValueToOneLineOfPlainText) {
    const EscapeCase cases[] = {
        {"plain", "http://www.quarn.example/setup \"new\" x",
         "http://www.quarn.example/setup \"new\" x"},
        {"line break", "x\nversion: 99.0.0", "x\\nversion: 99.0.0"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"other control characters", std::string("\x1B[2J\x7F\0z", 7), "\\x1B[2J\\x7F\\x00z"},
        {"backslash stays readable", "C:\\n", "C:\\\\n"},
        {"letters of other scripts stay",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC"},
        {"C1 control",
         "a\xC2\x9B"
         "b",
         "a\\xC2\\x9Bb"},
        {"bytes that are no character",
         "a\xC3"
         "b\xFF",
         "a\\xC3b\\xFF"},
        {"empty", "", ""},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quarnsign::EscapeForDisplay(c.value), c.shown);
    }
}

TEST(InspectReport, ValuesCannotAddLinesAndTheAddressIsMarkedUnsigned) {
    MsiSignatureInfo info;
    info.Version = "4.3.20";
    info.PackageId = "0004.0003.0020";
    info.PayloadLength = 100000;
    info.NewSetupUrl = "http://x/\nversion: 99.0.0\r\nresult: eSuccess";
    info.WindowsBlacklist = ";XP;\n;";
    info.MinUninstallVersion = "4.3.15";
    EXPECT_EQ(quarnsign::InspectReport(MsiSignatureFile::Result::eSuccess,
                                       MsiSignatureFile::SignatureLocation::eInternalSignature,
                                       info),
              "result: eSuccess\n"
              "location: eInternalSignature\n"
              "version: 4.3.20\n"
              "package id: 0004.0003.0020\n"
              "payload length: 100000\n"
              "new setup url (not covered by the signature): http://x/\\nversion: "
              "99.0.0\\r\\nresult: eSuccess\n"
              "blacklist: ;XP;\\n;\n"
              "min uninstall version: 4.3.15\n");
}

} // namespace
