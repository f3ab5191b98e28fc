// Named streams of a file (the "file:stream" data of NTFS), kept as extended attributes
// ("user.<stream>"): they move with a rename, are copied with the file and vanish with it. On a
// file system without extended attributes the operations fail (ENOTSUP), as on a volume without
// streams.
#pragma once

#include <string>

namespace platform {

// The stream's content; false when the file or the stream does not exist.
[[nodiscard]] bool ReadFileStream(const std::string& path, const std::string& stream,
                                  std::string* content);
// Creates or replaces the stream; the file must exist.
[[nodiscard]] bool WriteFileStream(const std::string& path, const std::string& stream,
                                   const std::string& content);
[[nodiscard]] bool RemoveFileStream(const std::string& path, const std::string& stream);

} // namespace platform
