// A small task dialog: a main instruction, a content text and command links (a link text with a
// note below it), optionally with a common Cancel button.
#pragma once

#include <QIcon>

#include <string>
#include <vector>

#include "qvquarnsetup/maindlgcancel.h"

class QWidget;

class TaskDialogBox {
public:
    // The answer when the dialog is closed by its common Cancel button, or cannot be shown.
    static constexpr int kCancel = maindlg::kTaskDialogCancel;

    void SetParent(QWidget* parent) { parent_ = parent; }
    void SetMainIcon(const QIcon& icon) { icon_ = icon; }
    void SetMainInstruction(std::string text) { mainInstruction_ = std::move(text); }
    void SetContent(std::string text) { content_ = std::move(text); }
    // On by default.
    void SetCommonCancel(bool on) { commonCancel_ = on; }
    // A command link: the text's first line is the link, the line after the line feed its note. The
    // first button added is the default one. `elevation` shows the shield on it.
    void AddButton(int id, std::string text, bool elevation = false);

    // Shows the dialog modally; the id of the button that closed it. The dialog's object name is
    // "quarnTaskDialog", each link's "commandLink<id>", the Cancel button's "commonCancel".
    int Show();

private:
    struct Button {
        int id;
        std::string text;
        bool elevation;
    };

    QWidget* parent_ = nullptr;
    QIcon icon_;
    std::string mainInstruction_;
    std::string content_;
    bool commonCancel_ = true;
    std::vector<Button> buttons_;
};
