// The record of one installer run, kept on disk so that a run killed at any point is brought to
// an end by the next one.
//
// A run first prepares what nobody sees yet (unpacked files, the kept package, new folders); each
// of these is recorded before it is made, and a failed, cancelled or killed run removes them
// again. It then plans every change that others see (the program folder, the settings files,
// the registry values the setup and the product read) and commits: from that one durable write
// on, the run counts as done, and the plan is carried out step by step. A run killed after the
// commit is finished by the next one, never rolled back; a run killed before it left nothing
// anyone reads. So the setup never reads a value of an installation that has not committed.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

namespace quarnmsiexec {

class InstallLog;

// Removes a file or a folder with everything in it; true when nothing is left.
bool RemoveTree(const std::string& path);

// Points of a run where the tests stop it: after each write of the journal and after each planned
// change, numbered from 1 and described ("recorded: temporary <path>", "committed",
// "done: rename <from> -> <to>", "done: set ..., recorded"). QUARN_MSIEXEC_FAIL_AT makes the
// point fail, QUARN_MSIEXEC_KILL_AT kills the process there (SIGKILL) and
// QUARN_MSIEXEC_INTERRUPT_AT interrupts it as the user's cancel does; each names the point by
// its number or by the beginning of its description. The log names the point a hook stops at.
// False for an injected failure.
[[nodiscard]] bool ReachCheckpoint(InstallLog& log, const std::string& what);

enum class CommitResult {
    Done,
    // The commit could not be written: nothing was changed, Rollback undoes the preparation.
    NotCommitted,
    // Committed, but a step of the plan failed: the rest stays in the journal for the next run.
    Unfinished,
};

class InstallJournal {
public:
    InstallJournal(std::string path, InstallLog& log);

    // Brings an earlier run that did not end to its end: a run that had not committed is rolled
    // back, a committed one is finished. False when the finishing fails; the journal then stays
    // for the next run.
    [[nodiscard]] bool RecoverUnfinished();

    // Preparation: the path is recorded, then the caller makes it. False when the record cannot
    // be written.
    //
    // A path about to be created: removed by a rollback, kept by the commit.
    [[nodiscard]] bool WillCreate(const std::string& path);
    // A working path: removed by a rollback and once the commit's plan is done.
    [[nodiscard]] bool WillUseTemporary(const std::string& path);

    // The plan, carried out in this order after the commit. Each step can be done again without
    // harm, as the next run does for the step a kill interrupted.
    //
    // Renames `from` to `to` (which must not exist then); nothing when `from` is gone.
    void PlanRename(const std::string& from, const std::string& to);
    // Puts `replacement` in the place of `target` and the previous `target` (if any) at `aside`,
    // which must not exist then: two renames straight after each other, so the target is missing
    // only between them. Nothing when `replacement` is gone.
    void PlanSwitch(const std::string& replacement, const std::string& target,
                    const std::string& aside);
    // Removes a file or folder with everything in it.
    void PlanRemove(const std::string& path);
    void PlanProfileString(const std::string& file, const std::string& section,
                           const std::string& key, const std::string& value);
    void PlanSetString(platform::registry::RootKey root, platform::registry::View view,
                       const std::string& key, const std::string& name, const std::string& value);
    void PlanDeleteValue(platform::registry::RootKey root, platform::registry::View view,
                         const std::string& key, const std::string& name);

    // Makes the plan final in one durable write, then carries it out.
    [[nodiscard]] CommitResult Commit();
    // Undoes the preparation of a run that has not committed.
    void Rollback();

    const std::string& Error() const { return error_; }

private:
    struct Entry {
        std::string kind;
        std::vector<std::string> fields;
    };
    [[nodiscard]] bool Append(Entry entry);
    [[nodiscard]] bool Save(const std::string& checkpoint);
    [[nodiscard]] bool Finish();
    [[nodiscard]] bool Carry(const Entry& step);
    void Undo(const Entry& entry);
    void Fail(const std::string& text);
    static std::string Describe(const Entry& entry);
    static bool Load(const std::string& path, std::vector<Entry>* entries);

    std::string path_;
    InstallLog& log_;
    // The preparation until the commit; the steps left to do after it.
    std::vector<Entry> entries_;
    std::vector<Entry> plan_;
    bool committed_ = false;
    std::string error_;
};

} // namespace quarnmsiexec
