/*
 * Records a picture of each dialog that appears in front of the main window. An application-wide
 * event filter spots Show events and waits one event-loop turn so the window is laid out. It then
 * hands the window to the run, which chooses the file path and calls back to grab the widget into
 * a PNG. Windows marked picture-only are skipped, so a window drawn just for its picture is not
 * recorded a second time.
 */
#include "dialogrecording.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "qvaux/qvlogger.h"
#include "qvquarnsetup/setuprun.h"

namespace {

// Dynamic property name that MarkPictureOnly sets to true and eventFilter reads; a window without
// the property reads as false and is recorded.
constexpr const char* kPictureOnly = "quarnPictureOnly";

// The file name's word for a window, by the object name the dialogs give themselves.
std::string KindOf(const QWidget& window) {
    const QString name = window.objectName();
    if (name == "quarnMessageBox") {
        return "messagebox";
    }
    if (name == "quarnTaskDialog") {
        return "taskdialog";
    }
    if (name == "confirmLegalsDialog") {
        return "agreement";
    }
    if (name == "internetSettingsDialog") {
        return "internetsettings";
    }
    // A dialog with any other object name, or none at all, is still recorded under this generic
    // word.
    return "window";
}

} // namespace

bool SaveWindowPicture(QWidget& window, const std::string& path) {
    if (!window.isVisible()) {
        return false;
    }
    // Geometry changes of this moment are laid out first, as the next paint would show them.
    if (QLayout* layout = window.layout()) {
        layout->activate();
    }
    if (!window.grab().save(QString::fromStdString(path), "PNG")) {
        QVLOG(QVLOG_WARNING, "dialogrecording", "The picture cannot be written: " + path);
        return false;
    }
    return true;
}

void MarkPictureOnly(QWidget& window) {
    window.setProperty(kPictureOnly, true);
}

WindowRecording::WindowRecording(SetupRun& run, QWidget& mainWindow)
    : QObject(&mainWindow), run_(run), mainWindow_(mainWindow) {
    QApplication::instance()->installEventFilter(this);
}

WindowRecording::~WindowRecording() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

bool WindowRecording::eventFilter(QObject* watched, QEvent* event) {
    // Only dialogs that are top-level windows count, so widgets shown inside a window and the main
    // window itself are ignored.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        if (window->isWindow() && window != &mainWindow_ && qobject_cast<QDialog*>(window) &&
            !window->property(kPictureOnly).toBool()) {
            // Once shown and laid out: the window's own show handling comes after this filter.
            QPointer<QWidget> shown(window);
            // The QPointer turns null if the window is deleted before the zero-delay timer fires,
            // and such a window is then skipped.
            QTimer::singleShot(0, this, [this, shown] {
                if (shown) {
                    Record(shown);
                }
            });
        }
    }
    // The event is never consumed, so every watched object still receives its Show.
    return false;
}

void WindowRecording::Record(QWidget* window) {
    run_.RecordWindow(KindOf(*window), [window](const std::string& path) {
        return SaveWindowPicture(*window, path);
    });
}
