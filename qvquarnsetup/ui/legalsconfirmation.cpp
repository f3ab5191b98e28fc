/*
 * Answers the worker's request for the legal agreement. On the user-interface thread it asks
 * directly; from any other thread it queues the question to the application object and blocks
 * until it is answered.
 */
#include "legalsconfirmation.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "qvquarnsetup.h"

int UiLegalsConfirmation::Ask(const SetupContext& context) {
    if (parentEnded_) {
        return kLegalsDeclined;
    }
    return RunConfirmLegalsDialog(context, parent_);
}

int UiLegalsConfirmation::ConfirmLegals(const SetupContext& context) {
    if (OnUiThread()) {
        return Ask(context);
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return kLegalsTextsUnavailable;
    }
    // This value is returned if the queued call does not set it.
    int result = kLegalsTextsUnavailable;
    QMetaObject::invokeMethod(
        application, [&] { result = Ask(context); }, Qt::BlockingQueuedConnection);
    return result;
}
