// Helpers of the dialog tests: answering the modal boxes a dialog opens, and running a piece of
// code on a thread of its own, as the worker does, while the user-interface thread goes on.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

class QWidget;

// Drops the offscreen platform's notes that it cannot raise windows or pass size hints on.
void QuietOffscreenPlatform();

// What a test does with the next modal window: press the button with this object name
// ("answer6" in a message box, "commandLink100" or "commonCancel" in a task dialog).
struct ModalAnswer {
    QString button;
    // Runs while the window is open, just before the button is pressed.
    std::function<void()> whileOpen = {};
};

// What a modal window showed before it was answered.
struct SeenModal {
    QString objectName; // "quarnMessageBox" or "quarnTaskDialog"
    QString text;       // the message box text, or the task dialog's main instruction
    QString content;    // the task dialog's content
    int icon = 0;       // QMessageBox::Icon of a message box
    QStringList links;  // "link|note" of each command link, in order
    bool commonCancel = false;
    bool parentVisible = false; // the window behind it (the main dialog) was visible
};

// Answers modal windows in the order they appear, one answer each.
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::vector<ModalAnswer> answers);
    ~ModalAnswerer();

    const std::vector<SeenModal>& Seen() const { return seen_; }
    // Whether every answer was given.
    bool Done() const { return next_ >= answers_.size(); }

private:
    void Poll();

    std::vector<ModalAnswer> answers_;
    std::size_t next_ = 0;
    QPointer<QWidget> lastAnswered_;
    std::vector<SeenModal> seen_;
    QTimer timer_;
};

// Runs `work` on a thread of its own; Finished() tells when it has returned.
class WorkerThread {
public:
    explicit WorkerThread(std::function<void()> work);
    ~WorkerThread();
    bool Finished() const { return finished_; }
    // Waits, processing the user-interface thread's events, until the work has returned; false
    // after `timeoutMs`.
    bool WaitProcessingEvents(int timeoutMs = 10000);

private:
    std::atomic<bool> finished_{false};
    std::thread thread_;
};
