// Publishing the signed setup package to a static web server: the folder layout the setup program
// downloads from, replaced atomically, and a web server configuration that serves it.
#pragma once

#include <cstdint>
#include <string>

namespace quarnpublish {

// Below the site's root, the folder the setup's base URL names, and the published file.
inline constexpr char kPackageFolder[] = "downloads/quarn-setups/msi/";
inline constexpr char kPackageName[] = "quarn55.msis";

// Copies the signed package into `site` + kPackageFolder + kPackageName: written under a temporary
// name in the same folder, made durable, verified in full with the key this tool was built with,
// then renamed over the published file, so a reader sees the old file or the new one, never a
// part. False with an error text; nothing published then changes.
[[nodiscard]] bool PublishPackage(const std::string& site, const std::string& package,
                                  std::string* publishedPath, std::string* error);

// Whether a folder path can stand in a server configuration unchanged: absolute, and without
// quotes, backslashes, variables, braces, semicolons or control characters.
bool IsPlainConfigPath(const std::string& path);

// The configuration of an nginx that serves `site` on 127.0.0.1:`port` without root rights: pid
// file, logs and temporary folders in `stateFolder`; files whose names start with a dot are never
// served. Empty with an error text for a path IsPlainConfigPath refuses or a port outside 1-65535.
std::string NginxConfiguration(const std::string& site, const std::string& stateFolder,
                               std::uint32_t port, std::string* error);

} // namespace quarnpublish
