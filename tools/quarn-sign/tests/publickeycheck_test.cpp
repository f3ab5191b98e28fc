// The build's guard against releasing with the development key, run as the configuration runs it.
#include <gtest/gtest.h>

#include <string>

#include "quarnsign/signing.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::ReadFileOrFail;
using testsupport::ShellQuote;

const std::string kDevPublicKey = QUARN_SOURCE_DIR "/development-signing-key/quarn-dev-public.der";

struct KeyCase {
    const char* name;
    std::string content;
    std::string output; // printed on success, or part of the refusal
    bool ok;
};

TEST(PublicKeyCheck, ComparesTheDecodedKeyAndRefusesBytesAfterIt) {
    testsupport::TempDir dir;
    const std::string dev = ReadFileOrFail(kDevPublicKey);
    CryptoPP::RSA::PrivateKey other;
    std::string error;
    ASSERT_TRUE(quarnsign::GenerateKey(1024, other, error)) << error;
    const quarnsign::Bytes otherDer = quarnsign::EncodePublicKey(CryptoPP::RSA::PublicKey(other));
    const KeyCase cases[] = {
        {"the development key", dev, "development key", true},
        {"another key", std::string(otherDer.begin(), otherDer.end()), "other key", true},
        {"the development key and one byte", dev + '\0', "1 byte(s) after the DER public key",
         false},
        {"the development key twice", dev + dev, "byte(s) after the DER public key", false},
        {"cut short", dev.substr(0, 200), "cut short", false},
        {"not DER", "-----BEGIN PUBLIC KEY-----\n", "not a DER public key", false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = dir / "key.der";
        testsupport::WriteFileOrFail(key, c.content);
        const std::string output = dir / "output.txt";
        const int exitCode = testsupport::RunShellCommand(
            ShellQuote(QUARN_CMAKE_COMMAND) + " -DQUARN_KEY_FILE=" + ShellQuote(key) +
            " -DQUARN_DEVELOPMENT_KEY_FILE=" + ShellQuote(kDevPublicKey) + " -P " +
            ShellQuote(QUARN_SOURCE_DIR "/cmake/QuarnPublicKeyCheck.cmake") + " >" +
            ShellQuote(output) + " 2>&1");
        EXPECT_EQ(exitCode == 0, c.ok);
        const std::string text = ReadFileOrFail(output);
        EXPECT_NE(text.find(c.output), std::string::npos) << text;
    }
}

} // namespace
