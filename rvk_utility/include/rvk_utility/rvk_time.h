// RVKTime: calendar time in seconds since 1970 (0 means unset), with the date and time texts
// of the RVK log lines; RVKGuid: a 16-byte identifier record.
#pragma once

#include <cstdint>

#include "rvk_utility/rvk_string.h"

class RVKTime {
public:
    RVKTime() = default;
    explicit RVKTime(std::int64_t seconds) : m_seconds(seconds) {}
    RVKTime(const RVKTime&) = default;
    RVKTime& operator=(const RVKTime&) = default;
    virtual ~RVKTime();

    static RVKTime Now();

    void SetTime(std::int64_t seconds) { m_seconds = seconds; }
    // Local calendar time; false (value unchanged) for a year up to 1600, a month outside
    // 1-12, a day outside 1-31, an hour above 23, a minute or second above 59. A day past the
    // month's end rolls into the next month.
    bool SetTime(std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour, std::uint32_t minute,
                 std::uint32_t second);
    std::int64_t GetTime() const { return m_seconds; }
    bool IsSet() const { return m_seconds != 0; }

    // Splits the time in local time into the outputs that are given (weekday 1 is Sunday);
    // 0 for an unset time, else 1.
    std::int32_t GetComponents(std::int32_t* year, std::int32_t* month, std::int32_t* day, std::int32_t* hour,
                               std::int32_t* minute, std::int32_t* second, std::int32_t* weekday) const;
    // Short form "3/7/2026"; long form "Saturday, March 07, 2026". 0 for an unset time.
    std::int32_t GetDateString(RVKString& out, bool short_form) const;
    // "09:41AM"; 0 for an unset time.
    std::int32_t GetTimeString(RVKString& out) const;

private:
    std::int64_t m_seconds = 0;
};

// Compared as unsigned 64-bit numbers.
bool operator==(const RVKTime& left, const RVKTime& right);
bool operator!=(const RVKTime& left, const RVKTime& right);
bool operator<(const RVKTime& left, const RVKTime& right);
bool operator>(const RVKTime& left, const RVKTime& right);

struct RVKGuid {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    void Clear();
};

bool operator==(const RVKGuid& left, const RVKGuid& right);
bool operator!=(const RVKGuid& left, const RVKGuid& right);
// Lexicographic over the parts in their order, each compared unsigned.
bool operator<(const RVKGuid& left, const RVKGuid& right);
bool operator>=(const RVKGuid& left, const RVKGuid& right);
