// quarn-sign: the publisher's tool for setup package signatures. Creates key pairs, signs packages
// into the published ".msis" form, splits a signed package into the bare package and its external
// signature file, and shows what a signature holds.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/newfile.h"
#include "quarnsign/arguments.h"
#include "quarnsign/inspectreport.h"
#include "quarnsign/pendingfile.h"
#include "quarnsign/signing.h"
#include "qvaux/readattribute.h"
#include "qvquarnsetup/msisignaturefile.h"

namespace fs = std::filesystem;
using platform::NewFileReaders;
using quarnsign::Bytes;
using quarnsign::ParseArguments;
using quarnsign::PendingFile;
using quarnsign::WriteWholeFile;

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
    if (!WriteWholeFile(privatePath, privateKey.data(), privateKey.size(),
                        NewFileReaders::OwnerOnly, error) ||
        !WriteWholeFile(publicPath, publicKey.data(), publicKey.size(), NewFileReaders::Everyone,
                        error)) {
        Fail(error);
        std::error_code ignored;
        fs::remove(privatePath, ignored);
        return kExitFailure;
    }
    std::cout << "private key: " << privatePath << "\npublic key: " << publicPath << " ("
              << publicKey.size() << " bytes)\n";
    return 0;
}

// What `sign` was asked to do.
struct SignRequest {
    std::string keyPath;
    std::string inPath;
    std::string outPath;
    quarnsign::BlockFacts facts;
};

// 0, or the exit code of a usage error.
int ReadSignRequest(const std::vector<std::string>& args, SignRequest& request) {
    std::string error;
    const auto parsed = ParseArguments(
        args,
        {"--key", "--version", "--package-id", "--blacklist", "--min-uninstall", "--new-setup-url"},
        error);
    if (!parsed) {
        return UsageError(error);
    }
    if (parsed->positional.size() != 2) {
        return UsageError("sign needs IN and OUT");
    }
    for (const char* required : {"--key", "--version", "--package-id"}) {
        if (parsed->Option(required).empty()) {
            return UsageError(std::string("sign needs ") + required);
        }
    }
    request.keyPath = parsed->Option("--key");
    request.inPath = parsed->positional[0];
    request.outPath = parsed->positional[1];
    request.facts.packageId = parsed->Option("--package-id");
    request.facts.version = parsed->Option("--version");
    request.facts.windowsBlacklist = parsed->Option("--blacklist");
    request.facts.minUninstallVersion = parsed->Option("--min-uninstall");
    request.facts.newSetupUrl = parsed->Option("--new-setup-url");
    return 0;
}

// The tag is read back by the attribute reader: the address must come back as given.
bool CheckNewSetupUrl(const std::string& url) {
    if (url.empty()) {
        return true;
    }
    const auto encoded = quarnsign::EncodeAttributeValue(url);
    const std::string tag = quarnsign::BuildTag(1, 1, "00", url);
    if (!encoded || ReadAttribute(std::string_view(tag), "NEU=", "") != url) {
        Fail("--new-setup-url cannot be written into the tag (no \"<\", and a value with "
             "blanks or quotes must not end in a double quote): " +
             url);
        return false;
    }
    return true;
}

// The package's size when a block can describe it and the tail signature can cover it.
std::optional<std::uint64_t> SignablePackageSize(const std::string& path) {
    std::string error;
    const auto size = RegularFileSize(path, error);
    if (!size) {
        Fail(error);
        return std::nullopt;
    }
    if (*size == 0) {
        Fail(path + ": the package is empty");
        return std::nullopt;
    }
    if (*size > kMaximumPayloadLength) {
        Fail(path + ": the package is 4 GiB or larger; its length does not fit the block's " +
             "32-bit payload length");
        return std::nullopt;
    }
    if (*size < MsiSignatureFile::kTailLength) {
        Fail(path + ": the package has " + std::to_string(*size) +
             " bytes; the tail signature needs at least " +
             std::to_string(MsiSignatureFile::kTailLength));
        return std::nullopt;
    }
    return size;
}

// What copying the payload produced besides the copy.
struct CopiedPayload {
    std::uint64_t length = 0;
    Bytes signature;
    Bytes tail; // the last kTailLength bytes
};

// Copies IN into OUT and signs it in the same pass: what is signed is exactly what is written, even
// if IN changes meanwhile.
std::optional<CopiedPayload> CopyAndSignPayload(const CryptoPP::RSA::PrivateKey& key,
                                                const std::string& inPath,
                                                std::uint64_t expectedSize, PendingFile& out) {
    std::ifstream in(inPath, std::ios::binary);
    if (!in) {
        Fail("cannot open " + inPath + ": " + std::strerror(errno));
        return std::nullopt;
    }
    quarnsign::StreamSigner signer(key);
    CopiedPayload copied;
    Bytes buffer(kChunkSize);
    for (;;) {
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(kChunkSize));
        const auto count = static_cast<std::size_t>(in.gcount());
        if (count == 0) {
            break;
        }
        copied.length += count;
        if (copied.length > kMaximumPayloadLength) {
            break;
        }
        signer.Update(buffer.data(), count);
        if (!out.Write(buffer.data(), count)) {
            Fail("cannot write " + out.TempPath());
            return std::nullopt;
        }
        copied.tail.insert(copied.tail.end(), buffer.begin(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(count));
        if (copied.tail.size() > MsiSignatureFile::kTailLength) {
            copied.tail.erase(copied.tail.begin(),
                              copied.tail.end() - MsiSignatureFile::kTailLength);
        }
    }
    if (in.bad()) {
        Fail("cannot read " + inPath);
        return std::nullopt;
    }
    if (copied.length != expectedSize) {
        Fail(inPath + " changed while it was being signed");
        return std::nullopt;
    }
    copied.signature = signer.Finish();
    return copied;
}

// The block for the copied payload, when the program can read it.
std::optional<Bytes> BuildReadableBlock(const CryptoPP::RSA::PrivateKey& key,
                                        const CopiedPayload& payload,
                                        const quarnsign::BlockFacts& facts) {
    Bytes block =
        quarnsign::BuildRawBlock(key, static_cast<std::uint32_t>(payload.length), payload.signature,
                                 quarnsign::Sign(key, payload.tail), facts);
    // The program reads a signature from the last bytes of a file only.
    if (block.size() > MsiSignatureFile::kSignatureReadSize) {
        Fail("the signature block would have " + std::to_string(block.size()) +
             " bytes; readers take at most " +
             std::to_string(MsiSignatureFile::kSignatureReadSize) + ": shorten the texts given");
        return std::nullopt;
    }
    return block;
}

int SignCommand(const std::vector<std::string>& args) {
    SignRequest request;
    if (const int usage = ReadSignRequest(args, request); usage != 0) {
        return usage;
    }
    if (!CheckNewSetupUrl(request.facts.newSetupUrl)) {
        return kExitFailure;
    }
    std::string error;
    CryptoPP::RSA::PrivateKey key;
    if (!quarnsign::LoadPrivateKey(request.keyPath, key, error)) {
        Fail(error);
        return kExitFailure;
    }
    const auto size = SignablePackageSize(request.inPath);
    if (!size) {
        return kExitFailure;
    }
    PendingFile out(request.outPath);
    if (!out.Open(NewFileReaders::Everyone, error)) {
        Fail(error);
        return kExitFailure;
    }
    const auto payload = CopyAndSignPayload(key, request.inPath, *size, out);
    if (!payload) {
        return kExitFailure;
    }
    const auto block = BuildReadableBlock(key, *payload, request.facts);
    if (!block) {
        return kExitFailure;
    }
    if (!out.Write(block->data(), block->size()) || !out.Commit(error)) {
        Fail(error.empty() ? "cannot write " + out.TempPath() : error);
        return kExitFailure;
    }
    std::cout << "signed: " << request.outPath << " (payload " << payload->length
              << " bytes, block " << block->size() << " bytes)\n";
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
    if (!package.Open(NewFileReaders::Everyone, error)) {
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
    if (!WriteWholeFile(signaturePath, block.data(), block.size(), NewFileReaders::Everyone,
                        error) ||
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
    std::cout << quarnsign::InspectReport(result, signature.GetLocation(), info);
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
