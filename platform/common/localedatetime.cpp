// Dates and times as the user's default locale writes them (the locale comes from the system).
#include <string_view>

#include "platform/asciitext.h"
#include "platform/calendar.h"
#include "platform/sysinfo.h"

namespace platform {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// 0 = Sunday (Sakamoto's method).
int DayOfWeek(int year, int month, int day) {
    // Jan and Feb count as months of the previous year, so that year's leap day is counted. For
    // 2024-01-01, year becomes 2023: 2023 + 505 - 20 + 5 + 0 + 1 = 2514, and 2514 % 7 = 1, which
    // is Monday.
    static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) {
        --year;
    }
    return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

// A read position in a string_view. Char and Meridiem advance only on a match and Blanks always
// advances, but Number can advance and still fail, so callers discard a cursor once Number fails.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ == text_.size(); }

    // A number of minDigits to maxDigits ASCII digits.
    bool Number(std::size_t minDigits, std::size_t maxDigits, int* value) {
        std::size_t count = 0;
        int number = 0;
        // maxDigits is at most 4 in this file, so number cannot overflow.
        while (pos_ < text_.size() && count < maxDigits && IsDigit(text_[pos_])) {
            number = number * 10 + (text_[pos_] - '0');
            ++pos_;
            ++count;
        }
        // A longer run of digits is not this number.
        if (count < minDigits || (pos_ < text_.size() && IsDigit(text_[pos_]))) {
            return false;
        }
        *value = number;
        return true;
    }

    bool Char(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Skips blanks; true when there was at least one.
    bool Blanks() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
            ++pos_;
        }
        return pos_ > start;
    }

    // "AM" or "PM" in either case; *pm tells which.
    bool Meridiem(bool* pm) {
        // The size is tested first, so text_[pos_ + 1] is in range.
        if (text_.size() - pos_ < 2 || AsciiToUpper(text_[pos_ + 1]) != 'M') {
            return false;
        }
        const char first = AsciiToUpper(text_[pos_]);
        if (first != 'A' && first != 'P') {
            return false;
        }
        *pm = first == 'P';
        pos_ += 2;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

enum class DateOrder { DayMonthYear, MonthDayYear };

// Both leading fields take 1 or 2 digits and the year exactly 4. With DayMonthYear, "3.7.2024" is
// 3 July; with MonthDayYear, "3/7/2024" is 7 March.
bool ParseDate(Cursor* cursor, char separator, DateOrder order, LocalTime* result) {
    int first = 0;
    int second = 0;
    if (!cursor->Number(1, 2, &first) || !cursor->Char(separator) ||
        !cursor->Number(1, 2, &second) || !cursor->Char(separator) ||
        !cursor->Number(4, 4, &result->year)) {
        return false;
    }
    result->day = order == DateOrder::DayMonthYear ? first : second;
    result->month = order == DateOrder::DayMonthYear ? second : first;
    return true;
}

bool ParseIsoDate(Cursor* cursor, LocalTime* result) {
    return cursor->Number(4, 4, &result->year) && cursor->Char('-') &&
           cursor->Number(1, 2, &result->month) && cursor->Char('-') &&
           cursor->Number(1, 2, &result->day);
}

} // namespace

bool ParseLocaleDateTime(const std::string& text, LocalTime* time) {
    // *time is written only on full success.
    if (time == nullptr) {
        return false;
    }
    const std::string locale = UserDefaultLocaleName();
    // Only "de", "en" or a subtag of either gets a local date form. Only exactly "en-US" reads
    // month first and accepts AM/PM. Any other locale accepts only ISO dates.
    const bool german = locale == "de" || locale.starts_with("de-");
    const bool english = locale == "en" || locale.starts_with("en-");
    const bool usEnglish = locale == "en-US";

    std::string_view trimmed = text;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) {
        trimmed.remove_suffix(1);
    }

    LocalTime result;
    Cursor cursor(trimmed);
    // ISO is tried on a copy because a failed Number moves the cursor. For "12.03.2024", iso stops
    // after "12" while cursor stays at the start for the German form.
    Cursor iso = cursor;
    if (ParseIsoDate(&iso, &result)) {
        cursor = iso;
    } else if (german) {
        if (!ParseDate(&cursor, '.', DateOrder::DayMonthYear, &result)) {
            return false;
        }
    } else if (english) {
        if (!ParseDate(&cursor, '/', usEnglish ? DateOrder::MonthDayYear : DateOrder::DayMonthYear,
                       &result)) {
            return false;
        }
    } else {
        return false;
    }

    // The time is optional. If anything follows the date, it must be blanks, then H:MM, then
    // optionally :SS.
    if (!cursor.AtEnd()) {
        if (!cursor.Blanks() || !cursor.Number(1, 2, &result.hour) || !cursor.Char(':') ||
            !cursor.Number(2, 2, &result.minute)) {
            return false;
        }
        // Without a second colon, the seconds keep result's initial value.
        if (cursor.Char(':') && !cursor.Number(2, 2, &result.second)) {
            return false;
        }
        if (usEnglish) {
            // The marker is optional, with or without blanks before it. An en-US time without one
            // is read as 24-hour.
            cursor.Blanks();
            bool pm = false;
            if (cursor.Meridiem(&pm)) {
                // 12 AM is midnight, 12 PM noon.
                if (result.hour < 1 || result.hour > 12) {
                    return false;
                }
                // 12 AM → 0, 1 AM → 1, 12 PM → 12, 3 PM → 15.
                result.hour = result.hour % 12 + (pm ? 12 : 0);
            }
        }
        if (!cursor.AtEnd()) {
            return false;
        }
    }

    // Parsing checks only digit counts, so "31.02.2024" or hour 25 is rejected here.
    if (!IsValidCalendarTime(result)) {
        return false;
    }
    // The weekday is computed only after validation, so kOffsets is indexed with a month of 1 to
    // 12.
    result.dayOfWeek = DayOfWeek(result.year, result.month, result.day);
    *time = result;
    return true;
}

} // namespace platform
