// The record of every change one installer run makes, written to disk before the change takes
// effect. A failed or cancelled run is rolled back from it at once; a run that was killed is rolled
// back by the next one. Nothing is final until Commit, so the previous installation stays as it was
// until the new one is complete.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

namespace quarnmsiexec {

class InstallLog;

// Removes a file or a folder with everything in it; true when nothing is left.
bool RemoveTree(const std::string& path);

class InstallJournal {
public:
    InstallJournal(std::string path, InstallLog& log);

    // Rolls back what an unfinished earlier run left behind.
    void RecoverUnfinished();

    // Each of these records the change, then makes it. False (with the change not made or undone
    // by Rollback) on failure.
    //
    // A path about to be created: removed again by a rollback, kept by Commit.
    [[nodiscard]] bool WillCreate(const std::string& path);
    // A working path: removed by Commit and by a rollback.
    [[nodiscard]] bool WillUseTemporary(const std::string& path);
    // Moves an existing file or folder aside; Commit deletes it, a rollback moves it back.
    [[nodiscard]] bool MoveAside(const std::string& path);
    // Keeps a copy of a file about to be changed in place (or, when it does not exist yet, notes
    // that it is created); a rollback puts the copy back.
    [[nodiscard]] bool WillChangeFile(const std::string& path);
    // Moves `from` to `to`, which must not exist.
    [[nodiscard]] bool MoveInto(const std::string& from, const std::string& to);
    [[nodiscard]] bool SetString(platform::registry::RootKey root, platform::registry::View view,
                                 const std::string& key, const std::string& name,
                                 const std::string& value);
    [[nodiscard]] bool DeleteValue(platform::registry::RootKey root, platform::registry::View view,
                                   const std::string& key, const std::string& name);

    [[nodiscard]] bool Commit();
    void Rollback();

    const std::string& Error() const { return error_; }

private:
    struct Entry {
        std::string kind;
        std::vector<std::string> fields;
    };
    [[nodiscard]] bool Append(Entry entry);
    [[nodiscard]] bool Save();
    void Undo(const Entry& entry);
    void Fail(const std::string& text);
    static bool Load(const std::string& path, std::vector<Entry>* entries);

    std::string path_;
    InstallLog& log_;
    std::vector<Entry> entries_;
    std::string error_;
    int saves_ = 0;
};

} // namespace quarnmsiexec
