#include "qtmessagebox.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <map>

#include "dialogrecording.h"
#include "qvquarnsetup/messageboxrules.h"
#include "qvquarnsetup/uiinterface.h"
#include "textbreaks.h"

namespace {

QMessageBox::StandardButton StandardButtonOf(int answer) {
    switch (answer) {
    case MessageBoxResult::kOk:
        return QMessageBox::Ok;
    case MessageBoxResult::kCancel:
        return QMessageBox::Cancel;
    case MessageBoxResult::kAbort:
        return QMessageBox::Abort;
    case MessageBoxResult::kRetry:
    case messagebox::kAnswerTryAgain:
        return QMessageBox::Retry;
    case MessageBoxResult::kIgnore:
    case messagebox::kAnswerContinue:
        return QMessageBox::Ignore;
    case MessageBoxResult::kYes:
        return QMessageBox::Yes;
    case MessageBoxResult::kNo:
        return QMessageBox::No;
    default:
        return QMessageBox::NoButton;
    }
}

QMessageBox::Icon QtIconOf(messagebox::Icon icon) {
    switch (icon) {
    case messagebox::Icon::Error:
        return QMessageBox::Critical;
    case messagebox::Icon::Question:
        return QMessageBox::Question;
    case messagebox::Icon::Warning:
        return QMessageBox::Warning;
    case messagebox::Icon::Information:
        return QMessageBox::Information;
    case messagebox::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// The width a message box wraps its text at: half the screen, at most 500 pixels, as the toolkit
// lays its boxes out. A word wider than that would run out of the box and be cut off.
int WrapWidth(const QWidget& box) {
    constexpr int kMaximum = 500;
    const QScreen* screen = box.screen();
    return screen != nullptr ? std::min(screen->availableGeometry().width() / 2, kMaximum)
                             : kMaximum;
}

// The box with its text, icon and buttons; the answer of each button.
std::map<QAbstractButton*, int> BuildBox(QMessageBox& box, const std::string& text,
                                         const std::string& caption, std::uint32_t flags) {
    box.setObjectName("quarnMessageBox");
    box.setWindowTitle(QString::fromStdString(caption));
    // Texts may carry names and messages from outside (paths, server answers): never rich text.
    box.setTextFormat(Qt::PlainText);
    const QString fullText = QString::fromStdString(text);
    const QString shownText = BreakableAnywhere(fullText, box.fontMetrics(), WrapWidth(box));
    box.setText(shownText);
    if (shownText != fullText) {
        // Break marks must not reach the clipboard: a text that needs them cannot be selected.
        box.setTextInteractionFlags(Qt::NoTextInteraction);
    }
    box.setIcon(QtIconOf(messagebox::ShownIconOf(flags)));

    std::map<QAbstractButton*, int> answers;
    for (const int answer : messagebox::ButtonsOf(flags)) {
        QPushButton* button = box.addButton(StandardButtonOf(answer));
        button->setObjectName(QStringLiteral("answer%1").arg(answer));
        answers[button] = answer;
        if (answer == messagebox::DefaultAnswerOf(flags)) {
            box.setDefaultButton(button);
        }
        if (answer == messagebox::EscapeAnswerOf(flags)) {
            box.setEscapeButton(button);
        }
    }
    return answers;
}

} // namespace

int ShowQtMessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                     std::uint32_t flags) {
    QMessageBox box(parent);
    const std::map<QAbstractButton*, int> answers = BuildBox(box, text, caption, flags);
    // In front of every other window, as the user must answer before the setup goes on.
    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
    box.exec();
    const auto found = answers.find(box.clickedButton());
    if (found != answers.end()) {
        return found->second;
    }
    return messagebox::AnswerWithoutUser(flags);
}

bool SaveQtMessageBoxPicture(QWidget* parent, const std::string& text, const std::string& caption,
                             std::uint32_t flags, const std::string& path) {
    QMessageBox box(parent);
    (void)BuildBox(box, text, caption, flags);
    // Shown to the toolkit, which lays the box out as it shows it, but not on the screen.
    MarkPictureOnly(box);
    box.setAttribute(Qt::WA_DontShowOnScreen);
    box.show();
    const bool saved = SaveWindowPicture(box, path);
    box.hide();
    return saved;
}
