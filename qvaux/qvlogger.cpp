#include "qvaux/qvlogger.h"

// Until the logger proper is in place, lines are dropped.
void QvLog(int, std::string_view, int, std::string_view, std::string_view) {}

bool QvLogIsEnabled(int) {
    return false;
}

int QvLogGetEffectiveLevel() {
    return QVLOG_DISABLED;
}

int QvLogGetConfiguredLevel() {
    return QVLOG_DISABLED;
}

void QvLogSetOverrideLevel(int) {}
void QvLogSetOverrideLevelByName(std::string_view) {}

int QvLogLevelFromName(std::string_view) {
    return QVLOG_UNKNOWN;
}

const char* QvLogLevelName(int) {
    return "UNKNOWN";
}

int QvLogGetRealtimeMode() {
    return 0;
}

bool QvLogReadSetting(std::string_view, std::string*) {
    return false;
}

std::string QvLogGetFolder() {
    return {};
}

std::string QvLogGetBaseFilePath() {
    return {};
}

std::string QvLogFormatLine(std::string_view, int, std::string_view, int, std::string_view) {
    return {};
}

std::string QvLogMaskKeyParameter(std::string_view commandLine) {
    return std::string(commandLine);
}

bool QvAssertionBox(std::string_view, int) {
    return true;
}

void ErrBox(std::string_view) {}
void QvLibraryCleanup() {}

std::string_view QvLogFunctionName(std::string_view pretty) {
    // Cut at the parameter list, then drop the return type: the name starts after the last blank
    // that is not inside template brackets.
    const std::size_t paren = pretty.find('(');
    std::string_view head = pretty.substr(0, paren);
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
        }
    }
    return head.substr(start);
}
