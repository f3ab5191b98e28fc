// Texts in this platform's narrow encoding, UTF-8.
#include "platform/windows1252.h"

namespace platform {

std::string Windows1252ToNarrow(std::string_view text) {
    return Windows1252ToUtf8(text);
}

} // namespace platform
