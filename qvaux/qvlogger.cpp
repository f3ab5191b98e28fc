#include "qvaux/qvlogger.h"

// Until the logger proper is in place, lines are dropped.
void QvLog(int, std::string_view, int, std::string_view, std::string_view) {}

bool QvLogIsEnabled(int) {
    return false;
}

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
