// Renders the setup's dialogs to PNG files, in German and English, for the README and for
// looking at them.
#pragma once

#include <string>
#include <vector>

// Writes one PNG file per dialog, state and language into `folder` (which must exist) and returns
// the names of the files written.
std::vector<std::string> RenderScreenshots(const std::string& folder);
