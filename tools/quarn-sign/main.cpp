// quarn-sign: the publisher's tool for setup package signatures. Creates key pairs, signs packages
// into the published ".msis" form, splits a signed package into the bare package and its external
// signature file, and shows what a signature holds.
//
// Outputs are written to a temporary file beside the target and renamed at the end, so a failed run
// never leaves a half-written file under the target's name.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quarnsign/signing.h"
#include "qvaux/readattribute.h"
#include "qvquarnsetup/msisignaturefile.h"

namespace fs = std::filesystem;
using quarnsign::Bytes;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Packages are read and written in pieces of this size.
constexpr std::size_t kChunkSize = 1 << 20;
// PLL is a 32-bit length.
constexpr std::uint64_t kMaximumPayloadLength = 0xFFFFFFFFull;

constexpr std::string_view kUsage =
    R"(Usage:
  quarn-sign keygen --private FILE --public FILE
      Creates a 3072-bit RSA key pair. The private key is written as PKCS#8, PEM or DER by the
      extension of FILE (.pem or .der), readable by its owner only; the public key as a DER
      SubjectPublicKeyInfo (the file the build embeds, QUARN_SIGNING_PUBLIC_KEY).

  quarn-sign sign --key FILE --version TEXT --package-id TEXT [--blacklist "XP;VISTA"]
                  [--min-uninstall VERSION] [--new-setup-url URL] IN OUT
      Writes OUT: the package IN followed by its signature block. IN must hold at least 8192
      bytes and less than 4 GiB.

  quarn-sign detach IN.msis PACKAGE SIGNATURE
      Splits a signed package into the bare package and its external signature file
      (quarn-msi.info in a package slot).

  quarn-sign inspect FILE [--signature FILE]
      Verifies FILE in full with the key this tool was built with (internal signature, or the
      external one given) and prints what the signature holds. Exit code 0 exactly when the
      result is eSuccess.

  quarn-sign --help
)";

void Fail(const std::string& message) {
    std::cerr << "quarn-sign: " << message << "\n";
}

int UsageError(const std::string& message) {
    Fail(message);
    std::cerr << "Try 'quarn-sign --help'.\n";
    return kExitUsage;
}

// Options ("--name value") and positional arguments of a command.
struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
};

std::optional<Arguments> ParseArguments(const std::vector<std::string>& args,
                                        const std::vector<std::string_view>& known,
                                        std::string& error) {
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (std::find(known.begin(), known.end(), arg) == known.end()) {
                error = "unknown option " + arg;
                return std::nullopt;
            }
            if (i + 1 >= args.size()) {
                error = "option " + arg + " needs a value";
                return std::nullopt;
            }
            if (!parsed.options.emplace(arg, args[++i]).second) {
                error = "option " + arg + " given twice";
                return std::nullopt;
            }
        } else {
            parsed.positional.push_back(arg);
        }
    }
    return parsed;
}

// A file written under a temporary name beside its target and renamed over it by Commit; removed
// when it is dropped uncommitted.
class PendingFile {
public:
    explicit PendingFile(std::string target) : target_(std::move(target)) {
        std::random_device random;
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), ".tmp-%08x", static_cast<unsigned>(random()));
        temp_ = target_ + suffix;
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        if (!committed_) {
            stream_.close();
            std::error_code ignored;
            fs::remove(temp_, ignored);
        }
    }

    // `ownerOnly`: readable and writable by the owner alone, set before any byte is written.
    bool Open(bool ownerOnly, std::string& error) {
        stream_.open(temp_, std::ios::binary | std::ios::trunc);
        if (!stream_) {
            error = "cannot create " + temp_ + ": " + std::strerror(errno);
            return false;
        }
        if (ownerOnly) {
            std::error_code code;
            fs::permissions(temp_, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace, code);
            if (code) {
                error = "cannot restrict the permissions of " + temp_ + ": " + code.message();
                return false;
            }
        }
        return true;
    }
    bool Write(const void* data, std::size_t size) {
        stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        return static_cast<bool>(stream_);
    }
    bool Commit(std::string& error) {
        stream_.close();
        if (!stream_) {
            error = "cannot write " + temp_;
            return false;
        }
        std::error_code code;
        fs::rename(temp_, target_, code);
        if (code) {
            error = "cannot rename " + temp_ + " to " + target_ + ": " + code.message();
            return false;
        }
        committed_ = true;
        return true;
    }
    const std::string& TempPath() const { return temp_; }

private:
    std::string target_;
    std::string temp_;
    std::ofstream stream_;
    bool committed_ = false;
};

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size, bool ownerOnly,
                    std::string& error) {
    PendingFile file(path);
    if (!file.Open(ownerOnly, error)) {
        return false;
    }
    if (!file.Write(data, size)) {
        error = "cannot write " + file.TempPath();
        return false;
    }
    return file.Commit(error);
}

// The size of a regular file, or an error text.
std::optional<std::uint64_t> RegularFileSize(const std::string& path, std::string& error) {
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (code || !fs::exists(status)) {
        error = path + ": no such file";
        return std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
        error = path + ": not a regular file";
        return std::nullopt;
    }
    const std::uintmax_t size = fs::file_size(path, code);
    if (code) {
        error = path + ": " + code.message();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

int KeyGen(const std::vector<std::string>& args) {
    std::string error;
    const auto parsed = ParseArguments(args, {"--private", "--public"}, error);
    if (!parsed) {
        return UsageError(error);
    }
    if (!parsed->positional.empty() || parsed->options.size() != 2) {
        return UsageError("keygen needs --private FILE and --public FILE");
    }
    const std::string privatePath = parsed->options.at("--private");
    const std::string publicPath = parsed->options.at("--public");
    const auto format = quarnsign::PrivateKeyFormatForPath(privatePath);
    if (!format) {
        return UsageError("the private key file must end in .pem or .der: " + privatePath);
    }
    for (const std::string& path : {privatePath, publicPath}) {
        std::error_code code;
        if (fs::exists(path, code)) {
            Fail(path + " exists already; a key is never overwritten");
            return kExitFailure;
        }
    }
    if (fs::path(privatePath) == fs::path(publicPath)) {
        return UsageError("the private and the public key need two files");
    }

    CryptoPP::RSA::PrivateKey key;
    if (!quarnsign::GenerateKey(quarnsign::kKeyBits, key, error)) {
        Fail("key generation failed: " + error);
        return kExitFailure;
    }
    const std::string privateKey = quarnsign::EncodePrivateKey(key, *format);
    const Bytes publicKey = quarnsign::EncodePublicKey(CryptoPP::RSA::PublicKey(key));
    if (!WriteWholeFile(privatePath, privateKey.data(), privateKey.size(), true, error) ||
        !WriteWholeFile(publicPath, publicKey.data(), publicKey.size(), false, error)) {
        Fail(error);
        std::error_code ignored;
        fs::remove(privatePath, ignored);
        return kExitFailure;
    }
    std::cout << "private key: " << privatePath << "\npublic key: " << publicPath << " ("
              << publicKey.size() << " bytes)\n";
    return 0;
}

int SignCommand(const std::vector<std::string>& args) {
    std::string error;
    const auto parsed = ParseArguments(
        args,
        {"--key", "--version", "--package-id", "--blacklist", "--min-uninstall", "--new-setup-url"},
        error);
    if (!parsed) {
        return UsageError(error);
    }
    const auto option = [&](const char* name) {
        const auto it = parsed->options.find(name);
        return it == parsed->options.end() ? std::string() : it->second;
    };
    if (parsed->positional.size() != 2) {
        return UsageError("sign needs IN and OUT");
    }
    for (const char* required : {"--key", "--version", "--package-id"}) {
        if (option(required).empty()) {
            return UsageError(std::string("sign needs ") + required);
        }
    }
    const std::string& inPath = parsed->positional[0];
    const std::string& outPath = parsed->positional[1];

    quarnsign::BlockFacts facts;
    facts.packageId = option("--package-id");
    facts.version = option("--version");
    facts.windowsBlacklist = option("--blacklist");
    facts.minUninstallVersion = option("--min-uninstall");
    facts.newSetupUrl = option("--new-setup-url");
    if (!facts.newSetupUrl.empty()) {
        const auto encoded = quarnsign::EncodeAttributeValue(facts.newSetupUrl);
        // The tag is read back by the attribute reader: make sure it gives the address back.
        const std::string tag = quarnsign::BuildTag(1, 1, "00", facts.newSetupUrl);
        if (!encoded || ReadAttribute(std::string_view(tag), "NEU=", "") != facts.newSetupUrl) {
            Fail("--new-setup-url cannot be written into the tag (no \"<\", and a value with "
                 "blanks or quotes must not end in a double quote): " +
                 facts.newSetupUrl);
            return kExitFailure;
        }
    }

    CryptoPP::RSA::PrivateKey key;
    if (!quarnsign::LoadPrivateKey(option("--key"), key, error)) {
        Fail(error);
        return kExitFailure;
    }
    const auto size = RegularFileSize(inPath, error);
    if (!size) {
        Fail(error);
        return kExitFailure;
    }
    if (*size == 0) {
        Fail(inPath + ": the package is empty");
        return kExitFailure;
    }
    if (*size > kMaximumPayloadLength) {
        Fail(inPath + ": the package is 4 GiB or larger; its length does not fit the block's " +
             "32-bit payload length");
        return kExitFailure;
    }
    if (*size < MsiSignatureFile::kTailLength) {
        Fail(inPath + ": the package has " + std::to_string(*size) +
             " bytes; the tail signature needs at least " +
             std::to_string(MsiSignatureFile::kTailLength));
        return kExitFailure;
    }

    std::ifstream in(inPath, std::ios::binary);
    if (!in) {
        Fail("cannot open " + inPath + ": " + std::strerror(errno));
        return kExitFailure;
    }
    PendingFile out(outPath);
    if (!out.Open(false, error)) {
        Fail(error);
        return kExitFailure;
    }
    // One pass: what is signed is exactly what is written, even if IN changes meanwhile.
    quarnsign::StreamSigner payloadSigner(key);
    Bytes buffer(kChunkSize);
    Bytes tail;
    std::uint64_t total = 0;
    for (;;) {
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(kChunkSize));
        const auto count = static_cast<std::size_t>(in.gcount());
        if (count == 0) {
            break;
        }
        total += count;
        if (total > kMaximumPayloadLength) {
            break;
        }
        payloadSigner.Update(buffer.data(), count);
        if (!out.Write(buffer.data(), count)) {
            Fail("cannot write " + out.TempPath());
            return kExitFailure;
        }
        tail.insert(tail.end(), buffer.begin(),
                    buffer.begin() + static_cast<std::ptrdiff_t>(count));
        if (tail.size() > MsiSignatureFile::kTailLength) {
            tail.erase(tail.begin(), tail.end() - MsiSignatureFile::kTailLength);
        }
    }
    if (in.bad()) {
        Fail("cannot read " + inPath);
        return kExitFailure;
    }
    if (total != *size) {
        Fail(inPath + " changed while it was being signed");
        return kExitFailure;
    }
    const Bytes block =
        quarnsign::BuildRawBlock(key, static_cast<std::uint32_t>(total), payloadSigner.Finish(),
                                 quarnsign::Sign(key, tail), facts);
    // The program reads a signature from the last bytes of a file only.
    if (block.size() > MsiSignatureFile::kSignatureReadSize) {
        Fail("the signature block would have " + std::to_string(block.size()) +
             " bytes; readers take at most " +
             std::to_string(MsiSignatureFile::kSignatureReadSize) + ": shorten the texts given");
        return kExitFailure;
    }
    if (!out.Write(block.data(), block.size()) || !out.Commit(error)) {
        Fail(error.empty() ? "cannot write " + out.TempPath() : error);
        return kExitFailure;
    }
    std::cout << "signed: " << outPath << " (payload " << total << " bytes, block " << block.size()
              << " bytes)\n";
    return 0;
}

int DetachCommand(const std::vector<std::string>& args) {
    std::string error;
    const auto parsed = ParseArguments(args, {}, error);
    if (!parsed) {
        return UsageError(error);
    }
    if (parsed->positional.size() != 3) {
        return UsageError("detach needs IN.msis PACKAGE SIGNATURE");
    }
    const std::string& inPath = parsed->positional[0];
    const std::string& packagePath = parsed->positional[1];
    const std::string& signaturePath = parsed->positional[2];
    if (!RegularFileSize(inPath, error)) {
        Fail(error);
        return kExitFailure;
    }

    // Only an authentic package is split: the full check proves payload and block.
    MsiSignatureFile signature;
    signature.SetPath(inPath);
    MsiSignatureInfo info;
    const MsiSignatureFile::Result result = signature.Verify(info, CheckMode::eFull);
    if (result != MsiSignatureFile::Result::eSuccess) {
        Fail(inPath + ": the signed package does not verify: " +
             std::string(MsiSignatureFile::Name(result)));
        return kExitFailure;
    }
    const Bytes& block = signature.GetData().GetRawBlock();

    std::ifstream in(inPath, std::ios::binary);
    if (!in) {
        Fail("cannot open " + inPath + ": " + std::strerror(errno));
        return kExitFailure;
    }
    PendingFile package(packagePath);
    if (!package.Open(false, error)) {
        Fail(error);
        return kExitFailure;
    }
    Bytes buffer(kChunkSize);
    std::uint64_t remaining = info.PayloadLength;
    while (remaining != 0) {
        const std::size_t want =
            remaining < kChunkSize ? static_cast<std::size_t>(remaining) : kChunkSize;
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(want));
        if (static_cast<std::size_t>(in.gcount()) != want) {
            Fail("cannot read " + inPath);
            return kExitFailure;
        }
        if (!package.Write(buffer.data(), want)) {
            Fail("cannot write " + package.TempPath());
            return kExitFailure;
        }
        remaining -= want;
    }
    if (!WriteWholeFile(signaturePath, block.data(), block.size(), false, error) ||
        !package.Commit(error)) {
        Fail(error);
        return kExitFailure;
    }
    std::cout << "package: " << packagePath << " (" << info.PayloadLength
              << " bytes)\nsignature: " << signaturePath << " (" << block.size() << " bytes)\n";
    return 0;
}

int InspectCommand(const std::vector<std::string>& args) {
    std::string error;
    const auto parsed = ParseArguments(args, {"--signature"}, error);
    if (!parsed) {
        return UsageError(error);
    }
    if (parsed->positional.size() != 1) {
        return UsageError("inspect needs FILE");
    }
    MsiSignatureFile signature;
    signature.SetPath(parsed->positional[0]);
    const auto external = parsed->options.find("--signature");
    if (external != parsed->options.end()) {
        signature.SetExternalSignaturePath(external->second);
    }
    MsiSignatureInfo info;
    const MsiSignatureFile::Result result = signature.Verify(info, CheckMode::eFull);
    std::cout << "result: " << MsiSignatureFile::Name(result) << "\n"
              << "location: " << MsiSignatureFile::Name(signature.GetLocation()) << "\n"
              << "version: " << info.Version << "\n"
              << "package id: " << info.PackageId << "\n"
              << "payload length: " << info.PayloadLength << "\n"
              << "new setup url: " << info.NewSetupUrl << "\n"
              << "blacklist: " << info.WindowsBlacklist << "\n"
              << "min uninstall version: " << info.MinUninstallVersion << "\n";
    return result == MsiSignatureFile::Result::eSuccess ? 0 : kExitFailure;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::cout << kUsage;
            return 0;
        }
        if (command == "keygen") {
            return KeyGen(args);
        }
        if (command == "sign") {
            return SignCommand(args);
        }
        if (command == "detach") {
            return DetachCommand(args);
        }
        if (command == "inspect") {
            return InspectCommand(args);
        }
    } catch (const std::exception& e) {
        Fail(e.what());
        return kExitFailure;
    }
    return UsageError("unknown command " + command);
}
