#include "quarnmsiexec/installjournal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "platform/error.h"
#include "platform/file.h"
#include "quarnmsiexec/installlog.h"
#include "qvaux/kolvlibutilitiesfiles.h"

namespace quarnmsiexec {
namespace {

namespace Files = CKOLVLib::Utilities::Files;
using platform::registry::Key;
using platform::registry::RootKey;
using platform::registry::ValueType;
using platform::registry::View;

constexpr char kAsideSuffix[] = ".quarn-msiexec-previous";
constexpr std::uint64_t kMostJournalBytes = 1u << 20;

std::string LastErrorText() {
    return platform::ErrorMessage(platform::GetLastError());
}

bool Exists(const std::string& path) {
    return platform::GetPathKind(path) != platform::PathKind::None;
}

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

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::vector<std::uint8_t> Unhex(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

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

// Fault injection for the tests of the roll-back: QUARN_MSIEXEC_FAIL_AT=N makes the N-th journal
// write fail, QUARN_MSIEXEC_KILL_AT=N kills the process right after it and
// QUARN_MSIEXEC_INTERRUPT_AT=N interrupts it there as the user's cancel does.
int InjectionPoint(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

bool WriteDurably(const std::string& path, const std::string& content) {
    platform::File file;
    return file.Open(path, platform::FileAccess::Write, platform::FileShare::None,
                     platform::FileDisposition::CreateAlways) &&
           file.Write(content.data(), content.size()) && file.Flush() && file.Close();
}

} // namespace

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

bool InstallJournal::Save() {
    ++saves_;
    if (saves_ == InjectionPoint("QUARN_MSIEXEC_FAIL_AT")) {
        Fail("injected failure at journal write " + std::to_string(saves_));
        return false;
    }
    std::string text;
    for (const Entry& entry : entries_) {
        text += Escape(entry.kind);
        for (const std::string& field : entry.fields) {
            text += '\t' + Escape(field);
        }
        text += '\n';
    }
    const std::string temp = path_ + ".tmp";
    if (!WriteDurably(temp, text) ||
        !platform::MovePath(temp, path_, platform::MoveMode::ReplaceExisting)) {
        Fail("cannot write the installation journal " + path_ + ": " + LastErrorText());
        (void)platform::RemoveFile(temp);
        return false;
    }
    if (saves_ == InjectionPoint("QUARN_MSIEXEC_KILL_AT")) {
        std::raise(SIGKILL);
    }
    if (saves_ == InjectionPoint("QUARN_MSIEXEC_INTERRUPT_AT")) {
        std::raise(SIGTERM);
    }
    return true;
}

bool InstallJournal::Append(Entry entry) {
    entries_.push_back(std::move(entry));
    return Save();
}

void InstallJournal::RecoverUnfinished() {
    std::vector<Entry> entries;
    if (!Load(path_, &entries)) {
        return;
    }
    log_.Line("An earlier installation did not finish; rolling it back.");
    entries_ = std::move(entries);
    Rollback();
}

bool InstallJournal::WillCreate(const std::string& path) {
    return Append({"created", {WithoutSeparator(path)}});
}

bool InstallJournal::WillUseTemporary(const std::string& path) {
    return Append({"temporary", {WithoutSeparator(path)}});
}

bool InstallJournal::MoveAside(const std::string& path) {
    const std::string from = WithoutSeparator(path);
    const std::string aside = from + kAsideSuffix;
    if (!RemoveTree(aside)) {
        Fail("cannot clear " + aside + ": " + LastErrorText());
        return false;
    }
    if (!Append({"aside", {from, aside}})) {
        return false;
    }
    if (!platform::MovePath(from, aside, platform::MoveMode::FailIfExists)) {
        Fail("cannot move " + from + " aside: " + LastErrorText());
        return false;
    }
    return true;
}

bool InstallJournal::WillChangeFile(const std::string& path) {
    if (!Exists(path)) {
        return WillCreate(path);
    }
    const std::string backup = path + kAsideSuffix;
    if (!Append({"changed", {path, backup}})) {
        return false;
    }
    if (!platform::CopyFileTo(path, backup, platform::CopyMode::ReplaceExisting)) {
        Fail("cannot keep a copy of " + path + ": " + LastErrorText());
        return false;
    }
    return true;
}

bool InstallJournal::MoveInto(const std::string& from, const std::string& to) {
    const std::string target = WithoutSeparator(to);
    if (!WillCreate(target)) {
        return false;
    }
    if (!platform::MovePath(WithoutSeparator(from), target, platform::MoveMode::FailIfExists)) {
        Fail("cannot move " + from + " to " + target + ": " + LastErrorText());
        return false;
    }
    return true;
}

bool InstallJournal::SetString(RootKey root, View view, const std::string& key,
                               const std::string& name, const std::string& value) {
    Key opened;
    ValueType type = ValueType::None;
    std::vector<std::uint8_t> data;
    const bool had = Key::Open(root, key, view, platform::registry::Access::Read, &opened) == 0 &&
                     opened.QueryValue(name, &type, &data) == 0;
    if (!Append({"registry",
                 {RootName(root), ViewName(view), key, name, had ? "1" : "0",
                  std::to_string(static_cast<std::uint32_t>(type)), Hex(data)}})) {
        return false;
    }
    Key writable;
    if (const auto error = Key::Create(root, key, view, &writable);
        error != 0 || writable.SetString(name, value) != 0) {
        Fail("cannot set " + key + "\\" + name + ": " + LastErrorText());
        return false;
    }
    return true;
}

bool InstallJournal::DeleteValue(RootKey root, View view, const std::string& key,
                                 const std::string& name) {
    Key opened;
    ValueType type = ValueType::None;
    std::vector<std::uint8_t> data;
    if (Key::Open(root, key, view, platform::registry::Access::ReadWrite, &opened) != 0 ||
        opened.QueryValue(name, &type, &data) != 0) {
        return true;
    }
    if (!Append({"registry",
                 {RootName(root), ViewName(view), key, name, "1",
                  std::to_string(static_cast<std::uint32_t>(type)), Hex(data)}})) {
        return false;
    }
    if (opened.DeleteValue(name) != 0) {
        Fail("cannot delete " + key + "\\" + name + ": " + LastErrorText());
        return false;
    }
    return true;
}

void InstallJournal::Undo(const Entry& entry) {
    const auto& f = entry.fields;
    if ((entry.kind == "created" || entry.kind == "temporary" || entry.kind == "leftover") &&
        f.size() == 1) {
        if (!RemoveTree(f[0])) {
            log_.Line("rollback: cannot remove " + f[0] + ": " + LastErrorText());
        }
    } else if ((entry.kind == "aside" || entry.kind == "changed") && f.size() == 2) {
        if (Exists(f[1])) {
            if (entry.kind == "aside") {
                (void)RemoveTree(f[0]);
            }
            if (!platform::MovePath(f[1], f[0], platform::MoveMode::ReplaceExisting)) {
                log_.Line("rollback: cannot restore " + f[0] + ": " + LastErrorText());
            }
        }
    } else if (entry.kind == "registry" && f.size() == 7) {
        const RootKey root = RootFromName(f[0]);
        const View view = ViewFromName(f[1]);
        Key key;
        if (f[4] == "1") {
            const std::vector<std::uint8_t> data = Unhex(f[6]);
            if (Key::Create(root, f[2], view, &key) != 0 ||
                key.SetValue(f[3], static_cast<ValueType>(std::stoul(f[5])), data.data(),
                             data.size()) != 0) {
                log_.Line("rollback: cannot restore " + f[2] + "\\" + f[3]);
            }
        } else if (Key::Open(root, f[2], view, platform::registry::Access::ReadWrite, &key) == 0) {
            (void)key.DeleteValue(f[3]);
        }
    }
}

bool InstallJournal::Commit() {
    // The journal switches in one step from "undo all this" to "remove these leftovers": that is
    // the moment the new state is final. A run killed after it only leaves leftovers to remove.
    std::vector<Entry> leftovers;
    for (const Entry& entry : entries_) {
        const auto& f = entry.fields;
        if (entry.kind == "temporary" && f.size() == 1) {
            leftovers.push_back({"leftover", {f[0]}});
        } else if ((entry.kind == "aside" || entry.kind == "changed") && f.size() == 2) {
            leftovers.push_back({"leftover", {f[1]}});
        }
    }
    std::vector<Entry> changes = std::exchange(entries_, std::move(leftovers));
    if (!Save()) {
        entries_ = std::move(changes);
        return false;
    }
    for (const Entry& entry : entries_) {
        // Failing to remove a leftover changes nothing installed.
        if (!RemoveTree(entry.fields[0])) {
            log_.Line("warning: cannot remove " + entry.fields[0] + ": " + LastErrorText());
        }
    }
    entries_.clear();
    if (!platform::RemoveFile(path_) && platform::GetLastError() != ENOENT) {
        log_.Line("warning: cannot remove the installation journal " + path_ + ": " +
                  LastErrorText());
    }
    return true;
}

void InstallJournal::Rollback() {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        Undo(*it);
    }
    entries_.clear();
    if (!platform::RemoveFile(path_) && Exists(path_)) {
        log_.Line("rollback: cannot remove the journal " + path_ + ": " + LastErrorText());
    }
}

} // namespace quarnmsiexec
