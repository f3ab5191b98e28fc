// The task dialog on the offscreen platform: the keyboard focus is visible on the command link that
// Enter chooses, and the links sit close together without blank space below them.
#include <QApplication>
#include <QCommandLinkButton>
#include <QDialog>
#include <QImage>
#include <QLayout>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

#include "taskdialogbox.h"
#include "uitestsupport.h"

namespace {

// The links of the cancel question while a download runs.
void AddDownloadLinks(TaskDialogBox& box) {
    box.AddButton(99, "Download fortsetzen (empfohlen)\nHeruntergeladen wird: 4.2.0.17");
    box.AddButton(100, "Setup fortsetzen\nInstalliert wird 4.1.2.9");
    box.AddButton(101, "Setup beenden");
}

void RunOn(QDialog*& dialog, const std::function<void(QWidget& dialog)>& action) {
    QTRY_VERIFY((dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) != nullptr);
    QTRY_VERIFY(dialog->isVisible());
    action(*dialog);
}

// Runs `action` on the task dialog once its modal run has started; the dialog's answer. A dialog
// that a failed check leaves open is ended with -1.
int ShowAnd(TaskDialogBox& box, std::function<void(QWidget& dialog)> action) {
    QTimer::singleShot(0, [action] {
        QDialog* dialog = nullptr;
        RunOn(dialog, action);
        if (dialog != nullptr && dialog->isVisible()) {
            dialog->done(-1);
        }
    });
    return box.Show();
}

QCommandLinkButton* Link(QWidget& dialog, int id) {
    return dialog.findChild<QCommandLinkButton*>(QStringLiteral("commandLink%1").arg(id));
}

// How many pixels differ between two pictures of the same widget.
int DifferentPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return a.width() * a.height();
    }
    int different = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            different += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return different;
}

} // namespace

class TaskDialogBoxTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QApplication::setQuitOnLastWindowClosed(false);
        QuietOffscreenPlatform();
    }

    void theFocusedLinkIsMarkedAndEnterChoosesIt();
    void linksSitTogetherWithoutBlankSpaceBelow_data();
    void linksSitTogetherWithoutBlankSpaceBelow();
};

// Tab, then Enter: the link that Enter chooses is the one marked on the screen.
void TaskDialogBoxTest::theFocusedLinkIsMarkedAndEnterChoosesIt() {
    TaskDialogBox box;
    box.SetCommonCancel(false);
    AddDownloadLinks(box);
    const int answer = ShowAnd(box, [](QWidget& dialog) {
        dialog.activateWindow();
        QCommandLinkButton* first = Link(dialog, 99);
        QCommandLinkButton* second = Link(dialog, 100);
        QTRY_VERIFY(first->hasFocus());
        const QImage firstFocused = first->grab().toImage();
        const QImage secondPlain = second->grab().toImage();

        QTest::keyClick(first, Qt::Key_Tab);
        QTRY_VERIFY(second->hasFocus());
        const QImage firstPlain = first->grab().toImage();
        const QImage secondFocused = second->grab().toImage();
        // A frame around the link at least: more pixels than one of its edges has.
        QVERIFY2(DifferentPixels(firstPlain, firstFocused) > first->width(),
                 "the focus on the first link does not show");
        QVERIFY2(DifferentPixels(secondPlain, secondFocused) > second->width(),
                 "the focus on the second link does not show");

        QTest::keyClick(second, Qt::Key_Return);
    });
    QCOMPARE(answer, 100);
}

void TaskDialogBoxTest::linksSitTogetherWithoutBlankSpaceBelow_data() {
    QTest::addColumn<bool>("commonCancel");
    QTest::newRow("with the common Cancel button") << true;
    QTest::newRow("links only") << false;
}

void TaskDialogBoxTest::linksSitTogetherWithoutBlankSpaceBelow() {
    QFETCH(bool, commonCancel);
    TaskDialogBox box;
    box.SetMainInstruction("Quarn-Setup wirklich beenden?");
    box.SetContent("Der Download des aktuellen Setups wurde noch nicht abgeschlossen.");
    box.SetCommonCancel(commonCancel);
    AddDownloadLinks(box);
    ShowAnd(box, [](QWidget& dialog) {
        std::vector<QCommandLinkButton*> links = {Link(dialog, 99), Link(dialog, 100),
                                                  Link(dialog, 101)};
        for (QCommandLinkButton* link : links) {
            // No blank space inside a link below its texts.
            QCOMPARE(link->height(), link->heightForWidth(link->width()));
        }
        const int gap = links[1]->y() - (links[0]->y() + links[0]->height());
        QCOMPARE(links[2]->y() - (links[1]->y() + links[1]->height()), gap);
        // The lowest control ends where the dialog's margin begins.
        int bottom = 0;
        for (QWidget* child :
             dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            bottom = std::max(bottom, child->y() + child->height());
        }
        QCOMPARE(bottom + dialog.layout()->contentsMargins().bottom(), dialog.height());
        links[2]->click();
    });
}

QTEST_MAIN(TaskDialogBoxTest)
#include "taskdialogbox_test.moc"
