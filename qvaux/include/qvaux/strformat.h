// printf-style formatting into a std::string, checked by the compiler.
#pragma once

#include <cstdarg>
#include <string>

[[gnu::format(printf, 1, 2)]] std::string StrFormat(const char* format, ...);
std::string StrFormatV(const char* format, std::va_list args);
