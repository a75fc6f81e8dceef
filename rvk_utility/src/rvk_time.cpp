/*
 * RVKTime stores seconds since the epoch in m_seconds and converts to and from local time with
 * localtime_r and mktime. A value of 0 means no time: the readers return 0 and produce nothing for
 * it. RVKGuid comparisons order guids field by field: Data1, Data2, Data3, then the eight Data4
 * bytes in turn.
 */
#include "rvk_utility/rvk_time.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <tuple>

namespace {

// SetTime rejects years at or below this value.
constexpr std::int32_t kLowestYear = 1600;
constexpr std::size_t kLongDateCapacity = 100;

bool split_local(std::int64_t seconds, std::tm& parts) {
    const auto value = static_cast<std::time_t>(seconds);
    return localtime_r(&value, &parts) != nullptr;
}

// The output is cleared first, so it is empty whenever 0 is returned (for zero seconds or a failed
// conversion). If the text overflows the buffer, strftime returns 0, the output ends up empty, and
// the result is still 1.
std::int32_t render(std::int64_t seconds, RVKString& out, const char* format) {
    out.Clear();
    std::tm parts{};
    if (seconds == 0 || !split_local(seconds, parts)) return 0;
    char text[kLongDateCapacity];
    const std::size_t length = std::strftime(text, sizeof text, format, &parts);
    text[length] = '\0';
    out = RVKString(text, RVKString::kModeUtf8);
    return 1;
}

auto guid_parts(const RVKGuid& guid) {
    return std::tie(guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                    guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

}  // namespace

RVKTime::~RVKTime() = default;

RVKTime RVKTime::Now() { return RVKTime(static_cast<std::int64_t>(std::time(nullptr))); }

// Each field is only range-checked, so mktime rolls an impossible date such as day 31 of a 30-day
// month into the next month. tm_isdst of -1 lets mktime decide daylight saving. A result of -1
// counts as failure only when errno reports EOVERFLOW, because -1 is also the valid second before
// the epoch.
bool RVKTime::SetTime(std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                      std::uint32_t minute, std::uint32_t second) {
    if (year <= kLowestYear || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59) {
        return false;
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = static_cast<int>(month) - 1;
    parts.tm_mday = static_cast<int>(day);
    parts.tm_hour = static_cast<int>(hour);
    parts.tm_min = static_cast<int>(minute);
    parts.tm_sec = static_cast<int>(second);
    parts.tm_isdst = -1;
    errno = 0;
    const std::time_t value = std::mktime(&parts);
    if (value == static_cast<std::time_t>(-1) && errno == EOVERFLOW) return false;
    m_seconds = value;
    return true;
}

// Null pointers are skipped. The weekday runs from 1 for Sunday to 7 for Saturday.
std::int32_t RVKTime::GetComponents(std::int32_t* year, std::int32_t* month, std::int32_t* day, std::int32_t* hour,
                                    std::int32_t* minute, std::int32_t* second, std::int32_t* weekday) const {
    std::tm parts{};
    if (m_seconds == 0 || !split_local(m_seconds, parts)) return 0;
    if (year != nullptr) *year = parts.tm_year + 1900;
    if (month != nullptr) *month = parts.tm_mon + 1;
    if (day != nullptr) *day = parts.tm_mday;
    if (hour != nullptr) *hour = parts.tm_hour;
    if (minute != nullptr) *minute = parts.tm_min;
    if (second != nullptr) *second = parts.tm_sec;
    if (weekday != nullptr) *weekday = parts.tm_wday + 1;
    return 1;
}

// The long form spells out the weekday and month names and pads the day to two digits. The short
// form writes month/day/year as unpadded numbers.
std::int32_t RVKTime::GetDateString(RVKString& out, bool short_form) const {
    if (!short_form) return render(m_seconds, out, "%A, %B %d, %Y");
    out.Clear();
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    if (GetComponents(&year, &month, &day, nullptr, nullptr, nullptr, nullptr) == 0) return 0;
    char text[40];
    std::snprintf(text, sizeof text, "%d/%d/%d", month, day, year);
    out = RVKString(text, RVKString::kModeUtf8);
    return 1;
}

// Gives a 12-hour clock with an AM/PM marker and no space, e.g. "09:05PM".
std::int32_t RVKTime::GetTimeString(RVKString& out) const { return render(m_seconds, out, "%I:%M%p"); }

bool operator==(const RVKTime& left, const RVKTime& right) { return left.GetTime() == right.GetTime(); }
bool operator!=(const RVKTime& left, const RVKTime& right) { return !(left == right); }
// Equality compares signed values, but ordering compares them as unsigned, so -1 becomes 2^64-1
// and sorts after every non-negative time.
bool operator<(const RVKTime& left, const RVKTime& right) {
    return static_cast<std::uint64_t>(left.GetTime()) < static_cast<std::uint64_t>(right.GetTime());
}
bool operator>(const RVKTime& left, const RVKTime& right) { return right < left; }

// Value-initialization sets every field, including all Data4 bytes, to zero.
void RVKGuid::Clear() { *this = RVKGuid{}; }

bool operator==(const RVKGuid& left, const RVKGuid& right) { return guid_parts(left) == guid_parts(right); }
bool operator!=(const RVKGuid& left, const RVKGuid& right) { return !(left == right); }
bool operator<(const RVKGuid& left, const RVKGuid& right) { return guid_parts(left) < guid_parts(right); }
bool operator>=(const RVKGuid& left, const RVKGuid& right) { return !(left < right); }
