/*
 * Turns packed DOS date and time words into 100 ns ticks since 1601-01-01. DosDateTimeToFileTime
 * unpacks and checks each field, then counts whole days. The FAT and exFAT wrappers add the 10 ms
 * refinement byte to its result, and exFAT also applies the UTC offset shift.
 */
#include "fat/DosTime.h"

namespace fat {
namespace {

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1601-01-01 to the first of January of `year`.
uint64_t DaysBeforeYear(unsigned year) {
    const uint64_t y = year - 1601;
    // Every 4th year is leap, minus every 100th, plus every 400th, counted over the y years since
    // 1601. For 1980, y = 379 gives 379*365 + 94 - 3 + 0 = 138426 days.
    return y * 365 + y / 4 - y / 100 + y / 400;
}

} // namespace

bool DosDateTimeToFileTime(uint16_t date, uint16_t time, uint64_t* fileTime) {
    const unsigned day = date & 0x1F;
    const unsigned month = (date >> 5) & 0x0F;
    const unsigned year = 1980 + (date >> 9);
    // The time word stores two-second units, so a field value of 29 gives 58 seconds and an odd
    // second cannot be expressed here.
    const unsigned seconds = (time & 0x1F) * 2;
    const unsigned minutes = (time >> 5) & 0x3F;
    const unsigned hours = time >> 11;
    static constexpr unsigned kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hours > 23 || minutes > 59 || seconds > 59) {
        return false;
    }
    unsigned monthDays = kDaysInMonth[month - 1] + ((month == 2 && IsLeap(year)) ? 1 : 0);
    if (day > monthDays) {
        return false;
    }
    uint64_t days = DaysBeforeYear(year);
    for (unsigned m = 1; m < month; ++m) {
        days += kDaysInMonth[m - 1] + ((m == 2 && IsLeap(year)) ? 1 : 0);
    }
    // Day is 1-based, so the first of the month adds no days.
    days += day - 1;
    const uint64_t secs = days * 86400 + hours * 3600 + minutes * 60 + seconds;
    if (fileTime != nullptr) {
        *fileTime = secs * 10'000'000ULL;
    }
    return true;
}

uint64_t DosToFileTimeOr0(uint16_t date, uint16_t time) {
    uint64_t ft = 0;
    return DosDateTimeToFileTime(date, time, &ft) ? ft : 0;
}

uint64_t FATCreationTimeToFileTimeOr0(uint16_t date, uint16_t time, uint8_t fine10ms) {
    constexpr uint64_t kTicksPer10ms = 100000;
    const uint64_t t = DosToFileTimeOr0(date, time);
    // The refinement is added only to a pair that converted, since 0 marks failure. A value of 150
    // adds 1.5 seconds; 200 or above is dropped.
    return t != 0 && fine10ms < 200 ? t + fine10ms * kTicksPer10ms : t;
}

uint64_t ExFATTimeToFileTimeOr0(uint32_t timestamp, uint8_t increment10ms, uint8_t utcOffset) {
    uint64_t t = 0;
    if (!DosDateTimeToFileTime(static_cast<uint16_t>(timestamp >> 16), static_cast<uint16_t>(timestamp & 0xFFFF), &t)) {
        return 0;
    }
    constexpr uint64_t kTicksPer10ms = 100000;
    constexpr int64_t kTicksPerQuarterHour = int64_t{15} * 60 * 10000000;
    if (increment10ms < 200) {
        t += increment10ms * kTicksPer10ms;
    }
    if ((utcOffset & 0x80) != 0) {
        // Seven-bit two's complement: 0x40..0x7F are west of UTC.
        const int64_t quarters = (utcOffset & 0x40) != 0 ? int64_t{utcOffset & 0x7F} - 128 : int64_t{utcOffset & 0x7F};
        const int64_t shifted = static_cast<int64_t>(t) - quarters * kTicksPerQuarterHour;
        // A shift to before the epoch is clamped to 0, the same value that marks a failed
        // conversion.
        t = shifted > 0 ? static_cast<uint64_t>(shifted) : 0;
    }
    return t;
}

} // namespace fat
