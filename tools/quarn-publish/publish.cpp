/*
 * Implements publishing and the nginx configuration. PublishPackage creates the package folder
 * below the site and copies the package to a randomly named file in that folder that starts with a
 * dot. It verifies that copy's signature, and only then moves it over the published name. On any
 * failure the temporary file is removed. NginxConfiguration checks both paths with
 * IsPlainConfigPath and checks the port, then builds the text with every path quoted. A location
 * in it answers 404 for dot-named paths, so temporary copies are never served.
 */
#include "quarnpublish/publish.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/sysinfo.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvquarnsetup/msisignaturefile.h"

namespace quarnpublish {
namespace {

namespace Files = CKOLVLib::Utilities::Files;

// Copies go in chunks of 1 << 20 = 1048576 bytes.
constexpr std::size_t kChunkSize = 1 << 20;

std::string LastErrorText() {
    return platform::ErrorMessage(platform::GetLastError());
}

// The result has the form folder + ".quarn55.msis.tmp-" + a random number, e.g.
// ".quarn55.msis.tmp-123456789". The leading dot puts it under the configuration's 404 rule, and
// it lies beside the target, so the final move stays within one folder.
std::string TemporaryName(const std::string& folder) {
    std::random_device random;
    return folder + "." + kPackageName + ".tmp-" + std::to_string(random());
}

bool CopyDurably(const std::string& from, const std::string& to, std::string* error) {
    platform::File in;
    platform::File out;
    if (!in.Open(from, platform::FileAccess::Read, platform::FileShare::Read,
                 platform::FileDisposition::OpenExisting)) {
        *error = "cannot open " + from + ": " + LastErrorText();
        return false;
    }
    // CreateNew makes the copy fail if a file of the temporary name already exists, instead of
    // overwriting it.
    if (!out.Open(to, platform::FileAccess::Write, platform::FileShare::None,
                  platform::FileDisposition::CreateNew)) {
        *error = "cannot create " + to + ": " + LastErrorText();
        return false;
    }
    std::vector<char> buffer(kChunkSize);
    for (;;) {
        std::size_t read = 0;
        if (!in.Read(buffer.data(), buffer.size(), &read)) {
            *error = "cannot read " + from + ": " + LastErrorText();
            return false;
        }
        // A zero-byte read marks the end of the input.
        if (read == 0) {
            break;
        }
        if (!out.Write(buffer.data(), read)) {
            *error = "cannot write " + to + ": " + LastErrorText();
            return false;
        }
    }
    // Flush and Close are both checked, so an error that only shows when closing still fails the
    // copy.
    if (!out.Flush() || !out.Close()) {
        *error = "cannot write " + to + ": " + LastErrorText();
        return false;
    }
    return true;
}

bool VerifySigned(const std::string& path, std::string* error) {
    MsiSignatureFile signature;
    signature.SetPath(path);
    MsiSignatureInfo info;
    // The verified file is the temporary copy that will be renamed, not the source, so the bytes
    // checked are the bytes published. Any result other than eSuccess fails, and the result's name
    // goes into the error text.
    const MsiSignatureFile::Result result = signature.Verify(info, CheckMode::eFull);
    if (result != MsiSignatureFile::Result::eSuccess) {
        *error = "the package is not signed with the setup's key (" +
                 std::string(MsiSignatureFile::Name(result)) + ")";
        return false;
    }
    return true;
}

// Started by root, nginx would hand the requests to an account that cannot read the site; it serves
// as the account that writes the configuration instead (others ignore the line).
std::string UserLine() {
    const std::string account = platform::AccountName();
    // Only letters, digits, '.', '_' and '-' may go into the configuration. Any other account
    // name, or an empty one, leaves the user line out.
    const bool plain = !account.empty() && std::all_of(account.begin(), account.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
    return plain ? "user " + account + ";\n" : std::string();
}

} // namespace

bool PublishPackage(const std::string& site, const std::string& package, std::string* publishedPath,
                    std::string* error) {
    std::string root = site;
    // The site root gets AppendBackslash before kPackageFolder is joined on.
    Files::AppendBackslash(root);
    const std::string folder = root + kPackageFolder;
    if (!Files::CreateDirectoryPath(folder)) {
        *error = "cannot create " + folder + ": " + LastErrorText();
        return false;
    }
    const std::string temp = TemporaryName(folder);
    // With &&, verification never runs after a failed copy, and either step leaves its own text in
    // error.
    const bool ready = CopyDurably(package, temp, error) && VerifySigned(temp, error);
    if (!ready) {
        (void)platform::RemoveFile(temp);
        return false;
    }
    const std::string target = folder + kPackageName;
    // The published file changes only here, after the copy and the verification have both
    // succeeded.
    if (!platform::MovePath(temp, target, platform::MoveMode::ReplaceExisting)) {
        *error = "cannot replace " + target + ": " + LastErrorText();
        (void)platform::RemoveFile(temp);
        return false;
    }
    *publishedPath = target;
    return true;
}

bool IsPlainConfigPath(const std::string& path) {
    // Requires a leading '/'. Any byte below 0x20, DEL, '"', '\', '$', braces, ';' or the single
    // quote is refused. E.g. "/srv/site" passes, while "srv/site" and "/srv/$x" fail. Bytes above
    // 0x7f pass.
    if (path.empty() || path.front() != '/') {
        return false;
    }
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' || c == '$' || c == '{' ||
            c == '}' || c == ';' || c == '\'') {
            return false;
        }
    }
    return true;
}

std::string NginxConfiguration(const std::string& site, const std::string& stateFolder,
                               std::uint32_t port, std::string* error) {
    // Both checks come before any text is built, so an empty result always comes with an error
    // text.
    if (!IsPlainConfigPath(site) || !IsPlainConfigPath(stateFolder)) {
        *error = "folder paths must be absolute and free of quotes, backslashes, '$', braces, "
                 "semicolons and control characters";
        return {};
    }
    if (port == 0 || port > 65535) {
        *error = "the port must lie between 1 and 65535";
        return {};
    }
    std::string state = stateFolder;
    Files::AppendBackslash(state);
    std::string root = site;
    Files::AppendBackslash(root);
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    // "daemon off" keeps nginx in the foreground under the printed start command. The pid file,
    // logs and every temp path point into state, so nginx writes nothing elsewhere. The C++ "\\."
    // becomes the regex "/\." in the file, which matches any path segment starting with a dot.
    return "# Serves the published setup packages on loopback; runs without root rights.\n"
           "# Start: nginx -p \"" +
           state + "\" -c \"" + state + "nginx.conf\" -e \"" + state +
           "error.log\"\n"
           "daemon off;\n"
           "worker_processes 1;\n" +
           UserLine() + "pid \"" + state +
           "nginx.pid\";\n"
           "error_log \"" +
           state +
           "error.log\" notice;\n"
           "events {\n    worker_connections 64;\n}\n"
           "http {\n"
           "    access_log \"" +
           state +
           "access.log\";\n"
           "    client_body_temp_path \"" +
           state +
           "client_body\";\n"
           "    proxy_temp_path \"" +
           state +
           "proxy\";\n"
           "    fastcgi_temp_path \"" +
           state +
           "fastcgi\";\n"
           "    uwsgi_temp_path \"" +
           state +
           "uwsgi\";\n"
           "    scgi_temp_path \"" +
           state +
           "scgi\";\n"
           "    default_type application/octet-stream;\n"
           "    sendfile on;\n"
           "    server_tokens off;\n"
           "    server {\n"
           "        listen " +
           listen +
           ";\n"
           "        server_name localhost;\n"
           "        root \"" +
           root +
           "\";\n"
           "        autoindex off;\n"
           "        # Packages being written under a temporary name are never served.\n"
           "        location ~ /\\. {\n            return 404;\n        }\n"
           "        location /downloads/quarn-setups/msi/ {\n"
           "            # A replaced package must be fetched anew, never taken from a cache.\n"
           "            add_header Cache-Control \"no-cache\";\n"
           "        }\n"
           "    }\n"
           "}\n";
}

} // namespace quarnpublish
