// The product's settings files ("qv32gl.ini", "debug.ini", "systeme.ini", ...): sectioned files in
// the Windows format, read through a process-wide cache that loads each file whole on first use.
//
// A file whose first byte is "$" is kept scrambled: the bytes after the "$" are combined with the
// product's scramble key by a repeating exclusive-or. That hides the settings from casual reading;
// it is no protection against anyone who has the program.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/profile.h"

// The parsed settings files of the process. Thread-safe.
class CIniFileCache {
public:
    // The parsed file, loaded whole on its first use and answered from the cache afterwards; null
    // when the file cannot be read (a missing file is looked for again at the next call).
    std::shared_ptr<const platform::ProfileDocument> GetCachedIniFile(const std::string& path);
    void Clear();

private:
    std::mutex mutex_;
    // By the path in lower case: file names are matched without regard to case.
    std::unordered_map<std::string, std::shared_ptr<const platform::ProfileDocument>> files_;
};

// The process's cache lives from the first StartRuntime to the last ReleaseRuntime. Without it
// settings files are read on every call.
void InitIniFileCache();
void ReleaseIniFileCache();

// The value of `key` in `section` of the settings file, or the default (without trailing blanks,
// as the system's profile functions give it).
std::string GPPSEx(std::string_view section, std::string_view key, std::string_view defaultValue,
                   const std::string& file);
// The number variant, read as the system's profile functions read numbers: the value's leading
// decimal number (optional sign, wrapping in 32 bits; 0 when it has no digits); the default when
// the key is missing or its value empty.
int GPPSEx(std::string_view section, std::string_view key, int defaultValue,
           const std::string& file);

// The key of scrambled settings files (36 characters, fixed at build time).
std::string_view IniScrambleKey();
// Scrambles or unscrambles (the operation is its own inverse) the bytes after the "$": byte i of
// the data with key byte i modulo the key length when the key is shorter than the data; otherwise
// every key byte i is combined into data byte i modulo the data length.
void ApplyIniScramble(std::span<std::uint8_t> data, std::string_view key);
