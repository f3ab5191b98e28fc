// How this platform keeps the registry: its hives are Windows ".reg" text files below the sandbox
// root ($QUARN_ROOT/registry/HKEY_LOCAL_MACHINE.reg, .../HKEY_CURRENT_USER.reg).
//
// A hive file is read whole (and cached until it changes) and every change is written atomically
// (temporary file + rename) under an advisory lock after re-reading the file, so several processes
// can share a hive and changes of different values never overwrite each other. The lock is waited
// for at most kHiveLockWaitSeconds; a change that cannot get it fails with ETIMEDOUT and a
// diagnostic, while reads need no lock and go on. A temporary file found beside the hive while
// holding its lock was left by a killed writer and is removed.
//
// A damaged hive file (one that does not parse, was cut short, is not a regular file or is larger
// than kMaxHiveFileSize) is reported through the platform diagnostics and is never overwritten as
// it is: reads of that hive fail with EBADMSG. It can be repaired through this interface, as far as
// its damage allows: keys can still be opened for writing (Access::ReadWrite, Create) when the
// damage lies only in the data of values or in the file's size, and a change is written once it
// leaves no damaged value behind (deleting or replacing the damaged value, or deleting its key) and
// it does not make an oversized file larger. Other changes fail with EBADMSG. A change whose
// written hive would be larger than kMaxHiveFileSize fails with EFBIG and writes nothing.
//
// Ownership: a rewrite keeps the owner, group and mode of the file it replaces, when the process
// may hand the file to its owner. A new user hive is private to its account (kUserHiveMode), a new
// machine hive readable by every account and writable by its owner (kMachineHiveMode); the
// registry folder is kept readable by every account (kRegistryFolderMode).
//
#pragma once

#include <cstddef>
#include <string>

#include "platform/registry.h"

namespace platform::registry {

// Larger hive files are refused by the reader, and never written.
inline constexpr std::size_t kMaxHiveFileSize = 64 * 1024 * 1024;
inline constexpr int kHiveLockWaitSeconds = 5;
inline constexpr unsigned kUserHiveMode = 0600;
inline constexpr unsigned kMachineHiveMode = 0644;
inline constexpr unsigned kRegistryFolderMode = 0755;

// The file that holds a hive.
std::string HiveFilePath(RootKey root);

} // namespace platform::registry
