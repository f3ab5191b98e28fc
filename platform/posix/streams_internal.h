// Named streams between open files, for the copy and the cross-volume move.
#pragma once

namespace platform {

// Replaces the named streams of the file `to` with those of `from`. A target whose file system
// holds no streams ends up without them, and that is no failure (as a copy to a volume without
// streams). False with errno set on a real failure.
bool CopyFileStreams(int from, int to);

} // namespace platform
