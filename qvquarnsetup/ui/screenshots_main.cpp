// quarnsetup-screenshots FOLDER: renders every dialog in every state, German and English, to PNG
// files in FOLDER.
#include <QApplication>
#include <QDir>

#include <cstdio>

#include "screenshots.h"

namespace {

// The offscreen platform notes that it cannot raise windows; that is no news here.
void QuietHandler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg && text.startsWith("This plugin does not support")) {
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(&QuietHandler);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quarnsetup-screenshots FOLDER\n");
        return 2;
    }
    if (!QDir().mkpath(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const std::vector<std::string> files = RenderScreenshots(argv[1]);
    for (const std::string& file : files) {
        std::printf("%s\n", file.c_str());
    }
    return files.empty() ? 1 : 0;
}
