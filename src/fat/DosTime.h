#pragma once
// Conversion of a DOS date/time pair (FAT and exFAT time stamps) to a file time: 100 ns
// units since 1601-01-01, holding the calendar value as stored on disk (no zone shift).

#include <cstdint>

namespace fat {

// Date word: bits 0-4 day, 5-8 month, 9-15 years since 1980. Time word: bits 0-4 two-second
// units, 5-10 minutes, 11-15 hours. False (and *fileTime untouched) when a field is out of
// range: month 0 or above 12, day 0 or beyond the month, hour above 23, minute above 59,
// seconds above 59.
bool DosDateTimeToFileTime(uint16_t date, uint16_t time, uint64_t* fileTime);

// The same, answering 0 when the pair does not convert.
uint64_t DosToFileTimeOr0(uint16_t date, uint16_t time);

// A FAT creation time: the DOS date and time plus `fine10ms` (directory entry byte 13: 0..199
// units of 10 ms, which also carry the odd second the 2-second time word cannot hold; larger
// values are ignored). 0 when the date or time does not convert.
uint64_t FATCreationTimeToFileTimeOr0(uint16_t date, uint16_t time, uint8_t fine10ms);

// An exFAT time stamp: the DOS date (high word) and time (low word) of `timestamp`, plus
// `increment10ms` (0..199 units of 10 ms; larger values are ignored), shifted to UTC by
// `utcOffset` when its bit 7 says it is valid (bits 0-6: signed quarter hours east of UTC);
// without a valid offset the calendar value is kept as stored. 0 when the date or time does
// not convert.
uint64_t ExFATTimeToFileTimeOr0(uint32_t timestamp, uint8_t increment10ms, uint8_t utcOffset);

} // namespace fat
