// Creation of a new file whose permissions hold from its first moment, for files that carry a
// secret (a private key): another account never gets a window in which it could open the file.
#pragma once

#include <string>

namespace platform {

// Who may read a new file.
enum class NewFileReaders {
    Everyone, // as the process's defaults give (the umask decides)
    OwnerOnly // its owner alone may read and write it
};

// Creates a new, empty file under exactly the name given. Fails (EEXIST) when the name exists,
// also as a symbolic link, so a file planted under the name is never written into.
[[nodiscard]] bool CreateNewFile(const std::string& path, NewFileReaders readers);

} // namespace platform
