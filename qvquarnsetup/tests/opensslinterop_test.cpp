// Signatures interoperate with another implementation of RSASSA-PSS: OpenSSL's command line.
#include <gtest/gtest.h>

#include "qvquarnsetup/msisignaturedata.h"
#include "qvquarnsetup/msisignaturefile.h"
#include "signingfixtures.h"
#include "testsupport/testsupport.h"

namespace {

using sigtest::Bytes;
using testsupport::RunShellCommand;
using testsupport::ShellQuote;

// PSS padding with a 32-byte salt, the length of a SHA-256 digest; OpenSSL signing and verifying
// both use these options, so they must agree with the scheme the package code checks.
const std::string kPssOptions = " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 ";

class OpenSslInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_UNLESS_DEVELOPMENT_KEY();
        if (RunShellCommand("openssl version >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no openssl command";
        }
    }
    // Signs data with the development private key through the openssl command and returns the
    // signature; a failing command is recorded, and the test goes on with whatever was read back.
    Bytes OpenSslSign(const Bytes& data, const std::string& name) {
        const std::string in = dir_ / (name + ".bin");
        const std::string out = dir_ / (name + ".sig");
        sigtest::WriteBytes(in, data);
        EXPECT_EQ(RunShellCommand("openssl dgst -sha256 -sign " +
                                  ShellQuote(sigtest::DevPrivateKeyPath()) + kPssOptions + "-out " +
                                  ShellQuote(out) + " " + ShellQuote(in)),
                  0);
        return sigtest::ReadBytes(out);
    }

    testsupport::TempDir dir_;
};

TEST_F(OpenSslInteropTest, PackageSignedByOpenSslIsAccepted) {
    const Bytes payload = sigtest::Payload(30000, 3);
    const Bytes tail(payload.end() - 8192, payload.end());
    std::vector<Bytes> items = sigtest::StandardItems(payload);
    // Item 3 holds the signature of the whole payload and item 5 that of its last 8192 bytes, the
    // part the quick check verifies.
    items[3] = OpenSslSign(payload, "payload");
    items[5] = OpenSslSign(tail, "tail");
    // 384 bytes is the signature size for a 3072-bit RSA key.
    ASSERT_EQ(items[3].size(), 384u);
    const Bytes metadata = quarnsign::SerializeItems(items);
    // The tag is built by hand: PLL is the payload length, MDLN the metadata size, and SGNTR the
    // hex OpenSSL signature over the metadata.
    const std::string tag = "<QVHSGN PLL=30000 MDLN=" + std::to_string(metadata.size()) +
                            " SGNTR=" + quarnsign::ToHex(OpenSslSign(metadata, "metadata")) + " />";
    const Bytes block = sigtest::Concat(metadata, sigtest::ToBytes(tag));

    MsiSignatureInfo info;
    MsiSignatureData data(info);
    // The block is first checked in memory, then as the end of a package under a full check.
    EXPECT_EQ(data.ParseAndVerify(block.data(), block.size()), MsiSignatureData::Result::eSuccess);

    const std::string package = dir_ / "quarn.msi";
    sigtest::WriteBytes(package, sigtest::Concat(payload, block));
    MsiSignatureFile file;
    file.SetPath(package);
    EXPECT_EQ(file.Verify(info, CheckMode::eFull), MsiSignatureFile::Result::eSuccess);

    // External form: the quick check verifies OpenSSL's tail signature.
    sigtest::WriteBytes(package, payload);
    sigtest::WriteBytes(dir_ / "quarn-msi.info", block);
    file.SetExternalSignaturePath(dir_ / "quarn-msi.info");
    EXPECT_EQ(file.Verify(info, CheckMode::eQuick), MsiSignatureFile::Result::eSuccess);
    EXPECT_EQ(file.GetLocation(), MsiSignatureFile::SignatureLocation::eExternalSignature);
}

TEST_F(OpenSslInteropTest, OurSignatureVerifiesWithOpenSsl) {
    const std::string publicPem = dir_ / "public.pem";
    // The development public key is stored as DER; OpenSSL verification is given a PEM copy of it.
    ASSERT_EQ(RunShellCommand("openssl pkey -pubin -inform DER -in " +
                              ShellQuote(sigtest::DevPublicKeyPath()) + " -out " +
                              ShellQuote(publicPem)),
              0);
    const Bytes data = sigtest::Payload(50000, 4);
    const std::string dataPath = dir_ / "data.bin";
    const std::string signaturePath = dir_ / "data.sig";
    sigtest::WriteBytes(dataPath, data);
    sigtest::WriteBytes(signaturePath, quarnsign::Sign(sigtest::DevKey(), data));
    const std::string verify = "openssl dgst -sha256 -verify " + ShellQuote(publicPem) +
                               kPssOptions + "-signature " + ShellQuote(signaturePath) + " " +
                               ShellQuote(dataPath) + " >/dev/null 2>&1";
    EXPECT_EQ(RunShellCommand(verify), 0);

    Bytes altered = data;
    altered[0] ^= 1;
    sigtest::WriteBytes(dataPath, altered);
    // Changing one bit must make OpenSSL fail, which shows the exit code of the first check is
    // meaningful.
    EXPECT_NE(RunShellCommand(verify), 0) << "openssl really checks";
}

} // namespace
