/*
 * Builds and runs a modal task dialog from the settings stored on a TaskDialogBox: a header with
 * an optional icon, a larger blue main instruction and a content text, then one command link per
 * added button, then an optional Cancel box. Show() builds a fresh TaskDialogWindow on the stack
 * each time it is called, so the setters and AddButton calls must all come before it. Each link
 * closes the dialog with its own id through done(). TaskDialogWindow turns Esc and the close box
 * into kCancel only when cancelling is allowed, and otherwise swallows them.
 */
#include "taskdialogbox.h"

#include <QCloseEvent>
#include <QCommandLinkButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "icons.h"
#include "qvquarnsetup.h"

namespace {

// Without the common Cancel button the user must choose a link: Esc and the close box do nothing.
class TaskDialogWindow final : public QDialog {
public:
    TaskDialogWindow(QWidget* parent, bool cancellable)
        : QDialog(parent), cancellable_(cancellable) {
        setWindowFlag(Qt::WindowCloseButtonHint, cancellable);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    }

    // QDialog calls reject() for Esc; doing nothing here keeps a dialog without Cancel open until
    // a link is chosen.
    void reject() override {
        if (cancellable_) {
            done(TaskDialogBox::kCancel);
        }
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!cancellable_) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }

private:
    const bool cancellable_;
};

// A command link that shows the keyboard focus with a frame, as native command links do. The style
// draws nothing on a flat button that has the focus, and Enter chooses the focused link.
class CommandLink final : public QCommandLinkButton {
public:
    using QCommandLinkButton::QCommandLinkButton;

protected:
    // The frame is painted before the base class, so the button's texts and icon are drawn over
    // the faint fill.
    void paintEvent(QPaintEvent* event) override {
        if (hasFocus()) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // The fill takes the highlight colour at alpha 32 of 255, a light tint under a solid 1
            // pixel frame.
            const QColor frame = palette().color(QPalette::Highlight);
            QColor fill = frame;
            fill.setAlpha(32);
            painter.setPen(QPen(frame, 1));
            painter.setBrush(fill);
            // Moving each edge by half a pixel puts the 1 pixel pen on whole pixels, so the frame
            // stays sharp and inside the button.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
        QCommandLinkButton::paintEvent(event);
    }
};

QLabel* TextLabel(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    // As plain text, characters such as '<' or '&' are shown as they are and never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAccessibleName(label->text());
    return label;
}

} // namespace

void TaskDialogBox::AddButton(int id, std::string text, bool elevation) {
    buttons_.push_back({id, std::move(text), elevation});
}

int TaskDialogBox::Show() {
    TaskDialogWindow dialog(parent_, commonCancel_);
    dialog.setObjectName("quarnTaskDialog");
    dialog.setWindowTitle(QString::fromStdString(TheApp().GetAppName()));
    dialog.setAccessibleName(QString::fromStdString(mainInstruction_));

    auto* layout = new QVBoxLayout(&dialog);
    auto* header = new QHBoxLayout;
    if (!icon_.isNull()) {
        auto* iconLabel = new QLabel(&dialog);
        const int size = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
        iconLabel->setPixmap(icon_.pixmap(size, size));
        iconLabel->setAlignment(Qt::AlignTop);
        iconLabel->setAccessibleName(dialog.windowTitle());
        header->addWidget(iconLabel, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    QLabel* instruction = TextLabel(mainInstruction_, &dialog);
    instruction->setObjectName("mainInstruction");
    QFont instructionFont = instruction->font();
    // For example, a 9 point font becomes 11.25 points.
    instructionFont.setPointSizeF(instructionFont.pointSizeF() * 1.25);
    instruction->setFont(instructionFont);
    instruction->setStyleSheet("color: #1c3c8c;");
    texts->addWidget(instruction);
    QLabel* content = TextLabel(content_, &dialog);
    content->setObjectName("content");
    texts->addWidget(content);
    header->addLayout(texts, 1);
    layout->addLayout(header);

    QWidget* previous = nullptr;
    for (const Button& button : buttons_) {
        const QString text = QString::fromStdString(button.text);
        // Only the first line feed splits: "Install\nFor all users" gives the link "Install" and
        // the note "For all users". Any later line feeds stay in the note, and a text without one
        // gets an empty note.
        const qsizetype lineFeed = text.indexOf('\n');
        const QString link = lineFeed < 0 ? text : text.left(lineFeed);
        const QString note = lineFeed < 0 ? QString() : text.mid(lineFeed + 1);
        auto* linkButton = new CommandLink(link, note, &dialog);
        linkButton->setObjectName(QStringLiteral("commandLink%1").arg(button.id));
        linkButton->setAccessibleName(link);
        linkButton->setAccessibleDescription(note);
        if (button.elevation) {
            linkButton->setIcon(ElevationShieldIcon());
        }
        // The first link becomes the default and takes the focus, so Enter picks it at once. Each
        // later link follows the one before it in the tab order.
        if (previous == nullptr) {
            linkButton->setDefault(true);
            linkButton->setFocus();
        } else {
            QWidget::setTabOrder(previous, linkButton);
        }
        previous = linkButton;
        const int id = button.id;
        // The lambda holds a reference to the stack dialog. Using the dialog as the connection's
        // context ties the connection to the dialog's lifetime.
        QObject::connect(linkButton, &QPushButton::clicked, &dialog,
                         [&dialog, id] { dialog.done(id); });
        layout->addWidget(linkButton);
    }
    // Each link keeps the height of its texts; a taller window puts the room below them.
    layout->addStretch(1);
    if (commonCancel_) {
        auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
        QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
        cancel->setObjectName("commonCancel");
        // Without auto-default the Cancel button never becomes the default when it gets the focus,
        // so the first link stays the default.
        cancel->setAutoDefault(false);
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, cancel);
        }
        QObject::connect(cancel, &QPushButton::clicked, &dialog,
                         [&dialog] { dialog.done(kCancel); });
        layout->addWidget(box);
    }
    // For example, an average character width of 7 pixels gives a minimum of 560 pixels.
    dialog.setMinimumWidth(dialog.fontMetrics().averageCharWidth() * 80);
    // Exactly as tall as the texts need at the dialog's width: no blank space below the links.
    layout->activate();
    // heightForWidth only reflects the labels' wrapping once the layout has been activated.
    const int width = std::max(dialog.minimumWidth(), dialog.sizeHint().width());
    dialog.resize(width, dialog.heightForWidth(width));

    // In front of every other window, as the user must answer before the setup goes on.
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.raise();
        dialog.activateWindow();
    });
    const int result = dialog.exec();
    // exec() returns QDialog::Rejected, which is 0, for any other way of closing, and that value
    // is reported as kCancel. A link whose id is 0 is therefore also reported as kCancel.
    return result == QDialog::Rejected ? kCancel : result;
}
