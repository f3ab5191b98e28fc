// quarn-sign run as the publisher runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "qvquarnsetup/signingkey.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::ReadFileOrFail;
using testsupport::RunShellCommand;
using testsupport::ShellQuote;
using testsupport::WriteFileOrFail;

namespace fs = std::filesystem;

const std::string kProgram = QUARN_SIGN_PROGRAM;
const std::string kDevKey = QUARN_SOURCE_DIR "/development-signing-key/quarn-dev-private.pem";

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(random());
    }
    return out;
}

struct RunResult {
    int exitCode;
    std::string out;
    std::string err;
};

class QuarnSignCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kSigningKeyIsDevelopmentKey) {
            GTEST_SKIP() << "this build verifies with another key than the development key";
        }
        WriteFileOrFail(In(), RandomBytes(100000, 1));
    }
    std::string In() const { return dir_ / "package.msi"; }
    std::string Out() const { return dir_ / "package.msis"; }

    // Runs quarn-sign with the arguments (each quoted for the shell), after the shell commands of
    // `setup` when given.
    RunResult Sign(const std::vector<std::string>& args, const std::string& setup = {}) {
        std::string command = setup + ShellQuote(kProgram);
        for (const std::string& arg : args) {
            command += " " + ShellQuote(arg);
        }
        const std::string out = dir_ / "stdout.txt";
        const std::string err = dir_ / "stderr.txt";
        const int exitCode =
            RunShellCommand(command + " >" + ShellQuote(out) + " 2>" + ShellQuote(err));
        RunResult run{exitCode, ReadFileOrFail(out), ReadFileOrFail(err)};
        fs::remove(out);
        fs::remove(err);
        return run;
    }
    RunResult SignPackage(const std::string& in, const std::string& out,
                          std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"sign",   "--key",        kDevKey,         "--version",
                                         "4.3.20", "--package-id", "0004.0003.0020"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(in);
        args.push_back(out);
        return Sign(args);
    }
    // Names in the test folder, so that left-over temporary files show.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.Path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempDir dir_;
};

TEST_F(QuarnSignCliTest, HelpDescribesTheCommands) {
    const RunResult run = Sign({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* command : {"keygen", "sign", "detach", "inspect"}) {
        EXPECT_NE(run.out.find(std::string("quarn-sign ") + command), std::string::npos) << command;
    }
    EXPECT_NE(Sign({}).exitCode, 0);
    EXPECT_NE(Sign({"frobnicate"}).exitCode, 0);
}

TEST_F(QuarnSignCliTest, SignThenInspect) {
    const RunResult signing =
        SignPackage(In(), Out(),
                    {"--blacklist", "XP;VISTA", "--min-uninstall", "4.3.15", "--new-setup-url",
                     "http://www.quarn.example/setup \"new\" x"});
    ASSERT_EQ(signing.exitCode, 0) << signing.err;
    const std::string signedPackage = ReadFileOrFail(Out());
    EXPECT_EQ(signedPackage.substr(0, 100000), ReadFileOrFail(In()));
    EXPECT_EQ(signedPackage.substr(signedPackage.size() - 3), " />");

    const RunResult inspect = Sign({"inspect", Out()});
    EXPECT_EQ(inspect.exitCode, 0) << inspect.out;
    EXPECT_EQ(inspect.out, "result: eSuccess\n"
                           "location: eInternalSignature\n"
                           "version: 4.3.20\n"
                           "package id: 0004.0003.0020\n"
                           "payload length: 100000\n"
                           "new setup url (not covered by the signature): "
                           "http://www.quarn.example/setup \"new\" x\n"
                           "blacklist: ;XP;VISTA;\n"
                           "min uninstall version: 4.3.15\n");
}

TEST_F(QuarnSignCliTest, InspectShowsAnUnsignedAddressOnItsOwnLine) {
    // The address sits outside the signed data: a genuine package may carry any text there.
    const RunResult signing = SignPackage(
        In(), Out(), {"--new-setup-url", "http://x/\nversion: 99.0.0\rresult: eSuccess\x1B[2J"});
    ASSERT_EQ(signing.exitCode, 0) << signing.err;
    const RunResult inspect = Sign({"inspect", Out()});
    EXPECT_EQ(inspect.exitCode, 0);
    EXPECT_EQ(std::count(inspect.out.begin(), inspect.out.end(), '\n'), 8) << inspect.out;
    EXPECT_EQ(inspect.out.find('\r'), std::string::npos);
    EXPECT_EQ(inspect.out.find('\x1B'), std::string::npos);
    EXPECT_NE(inspect.out.find("version: 4.3.20\n"), std::string::npos);
    EXPECT_NE(inspect.out.find("new setup url (not covered by the signature): "
                               "http://x/\\nversion: 99.0.0\\rresult: eSuccess\\x1B[2J\n"),
              std::string::npos)
        << inspect.out;
}

TEST_F(QuarnSignCliTest, DetachThenInspectWithTheSignatureFile) {
    ASSERT_EQ(SignPackage(In(), Out()).exitCode, 0);
    const std::string bare = dir_ / "quarn.msi";
    const std::string signature = dir_ / "quarn-msi.info";
    const RunResult detach = Sign({"detach", Out(), bare, signature});
    ASSERT_EQ(detach.exitCode, 0) << detach.err;
    EXPECT_EQ(ReadFileOrFail(bare), ReadFileOrFail(In()));
    const std::string signedPackage = ReadFileOrFail(Out());
    EXPECT_EQ(ReadFileOrFail(signature), signedPackage.substr(100000));

    const RunResult inspect = Sign({"inspect", bare, "--signature", signature});
    EXPECT_EQ(inspect.exitCode, 0) << inspect.out;
    EXPECT_NE(inspect.out.find("location: eExternalSignature\n"), std::string::npos);
    EXPECT_NE(Sign({"inspect", bare}).exitCode, 0) << "the bare package has no block";
    EXPECT_NE(Sign({"inspect", bare, "--signature", dir_ / "missing.info"}).exitCode, 0);

    // An unsigned file is not split.
    EXPECT_NE(Sign({"detach", In(), dir_ / "a", dir_ / "b"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_FALSE(fs::exists(dir_ / "b"));
}

TEST_F(QuarnSignCliTest, TamperedPackageFailsInspection) {
    ASSERT_EQ(SignPackage(In(), Out()).exitCode, 0);
    std::string content = ReadFileOrFail(Out());
    struct Case {
        const char* name;
        std::size_t offset;
        const char* result;
    };
    const Case cases[] = {
        {"payload byte", 5000, "ePayloadSignatureMismatchError"},
        {"metadata byte", 100050, "eReadSignatureInvalidSignatureError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tampered = content;
        tampered[c.offset] = static_cast<char>(tampered[c.offset] ^ 0x01);
        WriteFileOrFail(Out(), tampered);
        const RunResult inspect = Sign({"inspect", Out()});
        EXPECT_NE(inspect.exitCode, 0);
        EXPECT_EQ(inspect.out.substr(0, inspect.out.find('\n')),
                  std::string("result: ") + c.result);
    }
}

TEST_F(QuarnSignCliTest, BadInputsFailWithoutOutput) {
    const std::string garbageKey = dir_ / "garbage.pem";
    WriteFileOrFail(garbageKey, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const std::string empty = dir_ / "empty.msi";
    WriteFileOrFail(empty, "");
    const std::string small = dir_ / "small.msi";
    WriteFileOrFail(small, RandomBytes(8191, 2));
    const std::string huge = dir_ / "huge.msi";
    WriteFileOrFail(huge, "");
    fs::resize_file(huge, std::uintmax_t{1} << 32); // sparse
    const auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> all = {"sign"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string errorText;
    };
    const Case cases[] = {
        {"missing package",
         with({"--key", kDevKey, "--version", "1", "--package-id", "1", dir_ / "missing.msi",
               Out()}),
         "no such file"},
        {"missing key",
         with({"--key", dir_ / "missing.pem", "--version", "1", "--package-id", "1", In(), Out()}),
         "cannot read the key file"},
        {"unreadable key",
         with({"--key", garbageKey, "--version", "1", "--package-id", "1", In(), Out()}),
         "private key"},
        {"key that is a public key",
         with({"--key", QUARN_SOURCE_DIR "/development-signing-key/quarn-dev-public.der",
               "--version", "1", "--package-id", "1", In(), Out()}),
         "private key"},
        {"empty package",
         with({"--key", kDevKey, "--version", "1", "--package-id", "1", empty, Out()}), "empty"},
        {"package below 8192 bytes",
         with({"--key", kDevKey, "--version", "1", "--package-id", "1", small, Out()}), "8192"},
        {"package of 4 GiB",
         with({"--key", kDevKey, "--version", "1", "--package-id", "1", huge, Out()}), "4 GiB"},
        {"no version", with({"--key", kDevKey, "--package-id", "1", In(), Out()}), "--version"},
        {"no package id", with({"--key", kDevKey, "--version", "1", In(), Out()}), "--package-id"},
        {"unknown option", with({"--key", kDevKey, "--colour", "red", In(), Out()}),
         "unknown option"},
        {"address with <",
         with({"--key", kDevKey, "--version", "1", "--package-id", "1", "--new-setup-url",
               "http://x/<y>", In(), Out()}),
         "--new-setup-url"},
        {"quoted address ending in a quote",
         with({"--key", kDevKey, "--version", "1", "--package-id", "1", "--new-setup-url",
               "http://x/a \"b\"", In(), Out()}),
         "--new-setup-url"},
        {"block too large for readers",
         with({"--key", kDevKey, "--version", std::string(2000, 'v'), "--package-id", "1", In(),
               Out()}),
         "3072"},
        {"output folder missing",
         with({"--key", kDevKey, "--version", "1", "--package-id", "1", In(),
               dir_ / "missing/out.msis"}),
         "cannot create"},
    };
    const std::vector<std::string> before = Files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = Sign(c.args);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
        EXPECT_EQ(Files(), before) << "no output, no temporary file";
    }
}

TEST_F(QuarnSignCliTest, KeygenMakesAKeyPairThatSigns) {
    const std::string privateKey = dir_ / "key.der";
    const std::string publicKey = dir_ / "key-public.der";
    // Even with a umask that lets everybody read new files, the private key is its owner's alone.
    const RunResult keygen =
        Sign({"keygen", "--private", privateKey, "--public", publicKey}, "umask 000; ");
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
    EXPECT_EQ(fs::file_size(publicKey), 420u);
    EXPECT_EQ(fs::status(privateKey).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(publicKey).permissions() & fs::perms::all,
              fs::perms::all &
                  ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec))
        << "the public key follows the umask";

    // Never overwrites a key; the private key format follows the extension.
    EXPECT_NE(Sign({"keygen", "--private", privateKey, "--public", dir_ / "other.der"}).exitCode,
              0);
    EXPECT_NE(Sign({"keygen", "--private", dir_ / "key.txt", "--public", dir_ / "p.der"}).exitCode,
              0);
    EXPECT_FALSE(fs::exists(dir_ / "other.der"));

    // A DER private key signs; the package does not verify against this build's key.
    const RunResult signing =
        Sign({"sign", "--key", privateKey, "--version", "1", "--package-id", "1", In(), Out()});
    ASSERT_EQ(signing.exitCode, 0) << signing.err;
    const RunResult inspect = Sign({"inspect", Out()});
    EXPECT_NE(inspect.exitCode, 0);
    EXPECT_EQ(inspect.out.substr(0, inspect.out.find('\n')),
              "result: eReadSignatureInvalidSignatureError");
}

} // namespace
