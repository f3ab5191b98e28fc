/*
 * Keeps an on-disk journal so that an installation stopped at any point can be rolled back or
 * carried to its end on a later run. Before commit, Append records each created or temporary path
 * and rewrites the whole journal on every change; Rollback removes those paths newest first. The
 * Plan methods only queue renames, switches, removals, profile writes and registry changes in
 * memory. Commit saves the committed marker followed by that plan, and Finish carries out one step
 * at a time, saving the shrinking plan after each. RecoverUnfinished reads a leftover journal and
 * uses that marker to choose between finishing and rolling back.
 */
#include "quarnmsiexec/installjournal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "quarnmsiexec/installlog.h"
#include "qvaux/kolvlibutilitiesfiles.h"

namespace quarnmsiexec {
namespace {

namespace Files = CKOLVLib::Utilities::Files;
using platform::registry::Key;
using platform::registry::RootKey;
using platform::registry::View;

// 1 << 20 is 1,048,576 bytes, the limit Load passes when it reads the journal text.
constexpr std::uint64_t kMostJournalBytes = 1u << 20;

std::string LastErrorText() {
    return platform::ErrorMessage(platform::GetLastError());
}

bool Exists(const std::string& path) {
    return platform::GetPathKind(path) != platform::PathKind::None;
}

// Trailing separators are dropped but a path of a single separator is kept, so recorded paths are
// uniform and RemoveTree never joins a doubled separator.
std::string WithoutSeparator(std::string path) {
    while (path.size() > 1 && path.back() == platform::kPathSeparator) {
        path.pop_back();
    }
    return path;
}

// Fields are kept one to a line part: tabs, line breaks and backslashes are escaped.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Reverses Escape: a backslash before t, n or r gives tab, line feed or carriage return, before
// any other character gives that character, and a lone final backslash is kept as is.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// These names round-trip through the journal text; any other root name reads back as LocalMachine
// and any other view name as Default.
std::string RootName(RootKey root) {
    return root == RootKey::LocalMachine ? "HKLM" : "HKCU";
}
RootKey RootFromName(const std::string& name) {
    return name == "HKCU" ? RootKey::CurrentUser : RootKey::LocalMachine;
}
std::string ViewName(View view) {
    return view == View::Registry64 ? "64" : view == View::Registry32 ? "32" : "default";
}
View ViewFromName(const std::string& name) {
    return name == "64" ? View::Registry64 : name == "32" ? View::Registry32 : View::Default;
}

// A hook names its point by number or by the beginning of its description.
bool HookNames(const char* variable, int point, const std::string& what) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        return false;
    }
    const std::string named = value;
    // An all-digit value is compared with the checkpoint count, so "3" hits the third checkpoint;
    // any other value is a prefix, so "done: rename" hits every finished rename.
    if (named.find_first_not_of("0123456789") == std::string::npos) {
        return std::atoi(value) == point;
    }
    return what.compare(0, named.size(), named) == 0;
}

// CreateAlways truncates any earlier temp file; each stage runs only if the one before succeeded,
// and the flush comes before Save moves the file into place.
bool WriteDurably(const std::string& path, const std::string& content) {
    platform::File file;
    return file.Open(path, platform::FileAccess::Write, platform::FileShare::None,
                     platform::FileDisposition::CreateAlways) &&
           file.Write(content.data(), content.size()) && file.Flush() && file.Close();
}

// The first line of a journal that holds a committed plan rather than undo records.
constexpr char kCommitted[] = "committed";

} // namespace

// The static counter numbers every checkpoint in the process in order, saves and finished steps
// alike. A fail hook returns false, a kill hook raises SIGKILL, which cannot be caught, and an
// interrupt hook raises SIGTERM and returns true if the process goes on.
bool ReachCheckpoint(InstallLog& log, const std::string& what) {
    static int reached = 0;
    ++reached;
    const auto stop = [&](const char* how) {
        log.Line("Test hook: " + std::string(how) + " at point " + std::to_string(reached) + " (" +
                 what + ")");
    };
    if (HookNames("QUARN_MSIEXEC_FAIL_AT", reached, what)) {
        stop("failing");
        return false;
    }
    if (HookNames("QUARN_MSIEXEC_KILL_AT", reached, what)) {
        stop("killed");
        std::raise(SIGKILL);
    }
    if (HookNames("QUARN_MSIEXEC_INTERRUPT_AT", reached, what)) {
        stop("interrupted");
        std::raise(SIGTERM);
    }
    return true;
}

// A path that does not exist counts as removed, which lets a rollback or remove step be repeated.
// Directories are emptied depth first.
bool RemoveTree(const std::string& path) {
    const std::string target = WithoutSeparator(path);
    switch (platform::GetPathKind(target)) {
    case platform::PathKind::None:
        return true;
    case platform::PathKind::File:
        return platform::RemoveFile(target);
    case platform::PathKind::Directory:
        break;
    }
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::ListDirectory(target, "*", &entries)) {
        return false;
    }
    bool ok = true;
    for (const auto& entry : entries) {
        // The recursive call comes first so the remaining entries are still tried after one fails;
        // the directory itself is removed only if every entry went.
        ok = RemoveTree(target + platform::kPathSeparator + entry.name) && ok;
    }
    return ok && platform::RemoveEmptyDirectory(target);
}

InstallJournal::InstallJournal(std::string path, InstallLog& log)
    : path_(std::move(path)), log_(log) {}

void InstallJournal::Fail(const std::string& text) {
    error_ = text;
    log_.Line("error: " + text);
}

// Each line splits at tabs into the kind and its fields, so the line "rename\ta\tb" gives kind
// rename with fields a and b. Lines without a kind are skipped, and false means no entry was read.
bool InstallJournal::Load(const std::string& path, std::vector<Entry>* entries) {
    const std::string text = Files::ReadTextFile(path, kMostJournalBytes, Files::Terminator::None);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        Entry entry;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            std::string field = Unescape(line.substr(start, tab - start));
            if (entry.kind.empty()) {
                entry.kind = std::move(field);
            } else {
                entry.fields.push_back(std::move(field));
            }
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        if (!entry.kind.empty()) {
            entries->push_back(std::move(entry));
        }
    }
    return !entries->empty();
}

// Builds the text used in checkpoint names and errors: fields a, b of a rename give "rename a ->
// b", while the fields of a set step are joined by ", ".
std::string InstallJournal::Describe(const Entry& entry) {
    std::string text = entry.kind;
    for (std::size_t i = 0; i < entry.fields.size(); ++i) {
        text += (i == 0                                             ? " "
                 : entry.kind == "rename" || entry.kind == "switch" ? " -> "
                                                                    : ", ") +
                entry.fields[i];
    }
    return text;
}

// Before commit the journal holds the undo records; after it, the marker and the plan steps not
// yet done. Writing a temp file and then replacing the journal leaves either the old or the new
// journal whole.
bool InstallJournal::Save(const std::string& checkpoint) {
    std::string text;
    const auto add = [&text](const Entry& entry) {
        text += Escape(entry.kind);
        for (const std::string& field : entry.fields) {
            text += '\t' + Escape(field);
        }
        text += '\n';
    };
    if (!committed_) {
        std::for_each(entries_.begin(), entries_.end(), add);
    } else {
        add({kCommitted, {}});
        std::for_each(plan_.begin(), plan_.end(), add);
    }
    const std::string temp = path_ + ".tmp";
    if (!WriteDurably(temp, text) ||
        !platform::MovePath(temp, path_, platform::MoveMode::ReplaceExisting)) {
        Fail("cannot write the installation journal " + path_ + ": " + LastErrorText());
        (void)platform::RemoveFile(temp);
        return false;
    }
    // The checkpoint follows the durable write so a test hook can stop the process just after the
    // journal changed.
    if (!ReachCheckpoint(log_, checkpoint)) {
        Fail("injected failure after the journal write (" + checkpoint + ")");
        return false;
    }
    return true;
}

// The entry stays in entries_ even when the save fails, so Rollback still undoes it.
bool InstallJournal::Append(Entry entry) {
    const std::string checkpoint = "recorded: " + Describe(entry);
    entries_.push_back(std::move(entry));
    return Save(checkpoint);
}

// No readable journal means nothing to recover. A committed journal is finished; any other is
// rolled back, whose removal failures are only logged, so that branch returns true.
bool InstallJournal::RecoverUnfinished() {
    std::vector<Entry> entries;
    if (!Load(path_, &entries)) {
        return true;
    }
    if (entries.front().kind == kCommitted) {
        log_.Line("An earlier installation committed but did not finish; finishing it.");
        committed_ = true;
        plan_.assign(entries.begin() + 1, entries.end());
        return Finish();
    }
    log_.Line("An earlier installation did not finish; rolling it back.");
    entries_ = std::move(entries);
    Rollback();
    return true;
}

// Recorded before the path is made, so a kill in between leaves at most a record of a path that
// does not exist.
bool InstallJournal::WillCreate(const std::string& path) {
    return Append({"created", {WithoutSeparator(path)}});
}

// Undone by Rollback like a created path, and also queued for removal by Commit.
bool InstallJournal::WillUseTemporary(const std::string& path) {
    return Append({"temporary", {WithoutSeparator(path)}});
}

// Plan methods change only memory; the plan reaches disk first in Commit's save.
void InstallJournal::PlanRename(const std::string& from, const std::string& to) {
    plan_.push_back({"rename", {WithoutSeparator(from), WithoutSeparator(to)}});
}

void InstallJournal::PlanSwitch(const std::string& replacement, const std::string& target,
                                const std::string& aside) {
    plan_.push_back(
        {"switch",
         {WithoutSeparator(replacement), WithoutSeparator(target), WithoutSeparator(aside)}});
}

void InstallJournal::PlanRemove(const std::string& path) {
    plan_.push_back({"remove", {WithoutSeparator(path)}});
}

void InstallJournal::PlanProfileString(const std::string& file, const std::string& section,
                                       const std::string& key, const std::string& value) {
    // Stored as file, section, key, value; Carry hands them to WriteProfileValue as section, key,
    // value, file.
    plan_.push_back({"profile", {file, section, key, value}});
}

void InstallJournal::PlanSetString(RootKey root, View view, const std::string& key,
                                   const std::string& name, const std::string& value) {
    plan_.push_back({"set", {RootName(root), ViewName(view), key, name, value}});
}

void InstallJournal::PlanDeleteValue(RootKey root, View view, const std::string& key,
                                     const std::string& name) {
    plan_.push_back({"delete", {RootName(root), ViewName(view), key, name}});
}

// Each step is written to be safe to repeat, since a kill between doing a step and saving the
// shorter plan repeats it. A field count that does not fit its kind is treated as an unknown step.
bool InstallJournal::Carry(const Entry& step) {
    const auto& f = step.fields;
    if (step.kind == "rename" && f.size() == 2) {
        // A missing source counts as an earlier rename already done.
        if (!Exists(f[0]) || platform::MovePath(f[0], f[1], platform::MoveMode::FailIfExists)) {
            return true;
        }
    } else if (step.kind == "switch" && f.size() == 3) {
        // Done again after a kill: the target is moved aside only while the replacement waits.
        if (!Exists(f[0]) ||
            ((!Exists(f[1]) || platform::MovePath(f[1], f[2], platform::MoveMode::FailIfExists)) &&
             platform::MovePath(f[0], f[1], platform::MoveMode::FailIfExists))) {
            return true;
        }
    } else if (step.kind == "remove" && f.size() == 1) {
        if (RemoveTree(f[0])) {
            return true;
        }
    } else if (step.kind == "profile" && f.size() == 4) {
        if (platform::WriteProfileValue(f[1], f[2], f[3], f[0])) {
            return true;
        }
    } else if (step.kind == "set" && f.size() == 5) {
        Key key;
        if (Key::Create(RootFromName(f[0]), f[2], ViewFromName(f[1]), &key) == 0 &&
            key.SetString(f[3], f[4]) == 0) {
            return true;
        }
    } else if (step.kind == "delete" && f.size() == 4) {
        Key key;
        const auto opened = Key::Open(RootFromName(f[0]), f[2], ViewFromName(f[1]),
                                      platform::registry::Access::ReadWrite, &key);
        // An ENOENT from opening the key or from deleting the value counts as done, so a missing
        // key or value is not an error.
        const auto deleted = opened == 0 ? key.DeleteValue(f[3]) : opened;
        if (deleted == 0 || deleted == ENOENT) {
            return true;
        }
    } else {
        Fail("the installation journal holds an unknown step: " + Describe(step));
        return false;
    }
    Fail("cannot " + Describe(step) + ": " + LastErrorText());
    return false;
}

// Each step is recorded as done once it is; a kill repeats at most the step it interrupted.
bool InstallJournal::Finish() {
    while (!plan_.empty()) {
        const std::string done = "done: " + Describe(plan_.front());
        // The checkpoint falls between doing the step and recording it, so a kill hook here
        // repeats the step on recovery.
        if (!Carry(plan_.front()) || !ReachCheckpoint(log_, done)) {
            return false;
        }
        plan_.erase(plan_.begin());
        if (!Save(done + ", recorded")) {
            return false;
        }
    }
    // The journal is removed only after every step is recorded as done; a journal already missing
    // is not warned about.
    committed_ = false;
    if (!platform::RemoveFile(path_) && platform::GetLastError() != ENOENT) {
        log_.Line("warning: cannot remove the installation journal " + path_ + ": " +
                  LastErrorText());
    }
    return true;
}

CommitResult InstallJournal::Commit() {
    // The working paths go last, once nothing refers to them any more.
    for (const Entry& entry : entries_) {
        if (entry.kind == "temporary") {
            PlanRemove(entry.fields.at(0));
        }
    }
    // Set before saving so Save writes the marker and plan. On failure the plan is dropped but
    // entries_ is kept, so the caller can still roll back.
    committed_ = true;
    if (!Save(kCommitted)) {
        committed_ = false;
        plan_.clear();
        return CommitResult::NotCommitted;
    }
    // The undo records are gone once the commit is on disk; an Unfinished result leaves the
    // journal for RecoverUnfinished.
    entries_.clear();
    log_.Line("Committed; carrying out the changes.");
    return Finish() ? CommitResult::Done : CommitResult::Unfinished;
}

// Only created and temporary entries have anything to undo; other kinds are ignored.
void InstallJournal::Undo(const Entry& entry) {
    if ((entry.kind == "created" || entry.kind == "temporary") && entry.fields.size() == 1 &&
        !RemoveTree(entry.fields[0])) {
        log_.Line("rollback: cannot remove " + entry.fields[0] + ": " + LastErrorText());
    }
}

// Entries are undone newest first, and failures are only logged, so rollback always goes on to the
// end and removes the journal; a journal already gone is not logged.
void InstallJournal::Rollback() {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        Undo(*it);
    }
    entries_.clear();
    plan_.clear();
    committed_ = false;
    if (!platform::RemoveFile(path_) && Exists(path_)) {
        log_.Line("rollback: cannot remove the journal " + path_ + ": " + LastErrorText());
    }
}

} // namespace quarnmsiexec
