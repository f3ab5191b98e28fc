// The yardstick of the setup dialog's start-up: a minimal Qt program that shows one empty dialog
// and waits, started and watched the same way as the setup program (wholeprocess.sh).
#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Empty dialog"));
    dialog.resize(657, 211);
    dialog.show();
    return application.exec();
}
