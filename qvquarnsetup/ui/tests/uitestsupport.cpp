/*
 * Drives modal windows and worker threads for the dialog tests from the user-interface thread.
 * ModalAnswerer polls every 10 ms for the active modal window and records what the window shows
 * into a SeenModal. It then runs the answer's whileOpen hook and clicks the named button, taking
 * the answers in order, one per window. WorkerThread starts its work at construction and sets an
 * atomic flag when the work returns. WaitProcessingEvents keeps the event loop turning in the
 * meantime, so requests the work sends to this thread can be served.
 */
#include "uitestsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLinkButton>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

namespace {

// The handler that was in force before QuietOffscreenPlatform. Every message except the dropped
// notes is passed on to it.
QtMessageHandler previousHandler = nullptr;

void FilterOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith("This plugin does not support")) {
        return;
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, text);
    }
}

} // namespace

void QuietOffscreenPlatform() {
    previousHandler = qInstallMessageHandler(&FilterOffscreenNotes);
}

ModalAnswerer::ModalAnswerer(std::vector<ModalAnswer> answers) : answers_(std::move(answers)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() {
    timer_.stop();
}

void ModalAnswerer::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // A window is answered only once, only while it is visible, and only while answers remain. The
    // Done check also keeps answers_[next_++] within bounds.
    if (modal == nullptr || modal == lastAnswered_ || Done() || !modal->isVisible()) {
        return;
    }
    SeenModal seen;
    seen.objectName = modal->objectName();
    seen.parentVisible = modal->parentWidget() != nullptr && modal->parentWidget()->isVisible();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.text = box->text();
        seen.icon = box->icon();
    } else {
        if (auto* label = modal->findChild<QLabel*>("mainInstruction")) {
            seen.text = label->text();
        }
        if (auto* label = modal->findChild<QLabel*>("content")) {
            seen.content = label->text();
        }
        for (QCommandLinkButton* link : modal->findChildren<QCommandLinkButton*>()) {
            seen.links << link->text() + "|" + link->description();
        }
        seen.commonCancel = modal->findChild<QAbstractButton*>("commonCancel") != nullptr;
    }
    seen_.push_back(seen);
    lastAnswered_ = modal;
    const ModalAnswer& answer = answers_[next_++];
    if (answer.whileOpen) {
        answer.whileOpen();
    }
    auto* button = modal->findChild<QAbstractButton*>(answer.button);
    if (button == nullptr) {
        qWarning("ModalAnswerer: no button %s in %s", qPrintable(answers_[next_ - 1].button),
                 qPrintable(modal->objectName()));
        // When the window has no such button, it is closed instead, so the run waiting on it does
        // not hang. The answer still counts as given.
        modal->close();
        return;
    }
    button->click();
}

WorkerThread::WorkerThread(std::function<void()> work)
    : thread_([this, work = std::move(work)] {
          work();
          finished_ = true;
      }) {}

WorkerThread::~WorkerThread() {
    WaitProcessingEvents();
    // join waits for the thread even when WaitProcessingEvents has timed out.
    thread_.join();
}

bool WorkerThread::WaitProcessingEvents(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!finished_ && !deadline.hasExpired()) {
        // Events are processed in slices of up to 10 ms with short sleeps between them, until the
        // flag is set or the deadline passes.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return finished_;
}
