// QuarnSetup: makes sure the current, authentic installer package is on the computer and hands it
// to the installer. The whole user interface is one modal dialog.
#include <QApplication>

#include <cstdlib>

#include "platform/process.h"
#include "qvquarnsetup.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The dialog hides itself while other windows are in front; that must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt has taken its own options out; the rest is the setup's command line.
    platform::SetProgramArguments(argc, argv);

    CQVQuarnSetupApp& app = TheApp();
    app.InitInstance(platform::ProgramParameters());
    const int exitCode = app.ExitInstance();
    if (app.GetWorkerEnd() == WorkerEnd::eStillRunning) {
        // A worker that did not stop still uses what the normal end would destroy.
        std::quick_exit(exitCode);
    }
    return exitCode;
}
