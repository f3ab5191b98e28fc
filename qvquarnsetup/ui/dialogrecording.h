// Pictures of the setup's windows for a recorded run, drawn on the user-interface thread from
// what the window shows at that moment; nothing on the screen changes.
#pragma once

#include <QObject>
#include <QPointer>

#include <string>

class QWidget;
class SetupRun;

// Writes the window as it is drawn now to a PNG file; false when it is hidden (nobody sees it) or
// the file cannot be written.
bool SaveWindowPicture(QWidget& window, const std::string& path);

// Marks a window that is drawn only for its picture; WindowRecording leaves it alone.
void MarkPictureOnly(QWidget& window);

// Hands every window that appears in front of the main dialog (message boxes, task dialogs, the
// agreement, the internet settings) to the run's recording once it is drawn. Watches the whole
// application while it lives.
class WindowRecording final : public QObject {
public:
    // A child of `mainWindow`.
    WindowRecording(SetupRun& run, QWidget& mainWindow);
    ~WindowRecording() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Record(QWidget* window);

    SetupRun& run_;
    QWidget& mainWindow_;
};
