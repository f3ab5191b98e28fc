/*
 * Checks how ParentFolder and LastComponent split a path at its last slash: with no slash the
 * parent is ".", and a trailing slash leaves an empty last part.
 */
#include "../../posix/pathparts_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathParts, SplitsAtTheLastSeparator) {
    struct Case {
        std::string path;
        std::string parent;
        std::string last;
    };
    const Case cases[] = {
        {"/a/b/c.ini", "/a/b", "c.ini"},
        {"/c.ini", "/", "c.ini"},
        {"c.ini", ".", "c.ini"},
        {"a/b/", "a/b", ""},
        {"", ".", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::ParentFolder(c.path), c.parent);
        EXPECT_EQ(platform::LastComponent(c.path), c.last);
    }
}

} // namespace
