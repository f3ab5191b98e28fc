// QuarnSetup: makes sure the current, authentic installer package is on the computer and hands it
// to the installer. The whole user interface is one modal dialog.
#include <QApplication>

#include "platform/process.h"
#include "qvquarnsetup.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The dialog hides itself while other windows are in front; that must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt has taken its own options out; the rest is the setup's command line.
    platform::SetProgramArguments(argc, argv);

    return TheApp().Run(platform::ProgramParameters());
}
