#pragma once
// The one bounds-checked little-endian reader for on-disk bytes. Every parser of disk
// structures reads through it: no reinterpret_cast of sector buffers anywhere else.
//
// Two styles:
//  - free functions Le16/Le32/Le64 on a span with an explicit offset, returning
//    std::optional (nullopt when the field does not fit);
//  - ByteCursor: a cursor with a sticky error; read a run of fields, then check ok() once.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace bytes {

template <typename T>
inline T ByteSwap(T v) {
    if constexpr (sizeof(T) == 1) {
        return v;
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<T>(__builtin_bswap16(v));
    } else if constexpr (sizeof(T) == 4) {
        return static_cast<T>(__builtin_bswap32(v));
    } else {
        return static_cast<T>(__builtin_bswap64(v));
    }
}

// A little-endian (or big-endian) integer of type T from the sizeof(T) bytes at `p`, in one
// unaligned load: GCC at -O2 leaves a byte-assembling loop as a loop, and these reads run for
// every sector of a full scan.
template <typename T>
inline T LoadLeUnchecked(const uint8_t* p) {
    static_assert(std::is_unsigned_v<T>);
    T value;
    std::memcpy(&value, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        value = ByteSwap(value);
    }
    return value;
}

template <typename T>
inline T LoadBeUnchecked(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::little) {
        value = ByteSwap(value);
    }
    return value;
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes, without overflow.
constexpr bool InRange(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

template <typename T>
inline std::optional<T> LeAt(std::span<const uint8_t> buf, uint64_t offset) {
    if (!InRange(buf.size(), offset, sizeof(T))) {
        return std::nullopt;
    }
    return LoadLeUnchecked<T>(buf.data() + offset);
}

inline std::optional<uint8_t> U8(std::span<const uint8_t> b, uint64_t o) { return LeAt<uint8_t>(b, o); }
inline std::optional<uint16_t> Le16(std::span<const uint8_t> b, uint64_t o) { return LeAt<uint16_t>(b, o); }
inline std::optional<uint32_t> Le32(std::span<const uint8_t> b, uint64_t o) { return LeAt<uint32_t>(b, o); }
inline std::optional<uint64_t> Le64(std::span<const uint8_t> b, uint64_t o) { return LeAt<uint64_t>(b, o); }

inline std::optional<uint32_t> Be32(std::span<const uint8_t> b, uint64_t o) {
    if (!InRange(b.size(), o, 4)) {
        return std::nullopt;
    }
    return LoadBeUnchecked<uint32_t>(b.data() + o);
}

// Big-endian reads (the dynamic-disk database stores its integers most significant first).
template <typename T>
inline std::optional<T> BeAt(std::span<const uint8_t> buf, uint64_t offset) {
    if (!InRange(buf.size(), offset, sizeof(T))) {
        return std::nullopt;
    }
    return LoadBeUnchecked<T>(buf.data() + offset);
}

inline std::optional<uint16_t> Be16(std::span<const uint8_t> b, uint64_t o) { return BeAt<uint16_t>(b, o); }
inline std::optional<uint64_t> Be64(std::span<const uint8_t> b, uint64_t o) { return BeAt<uint64_t>(b, o); }

// Unchecked-result variants for fixed layouts whose size was checked once beforehand:
// they return 0 for a field outside the buffer instead of reading past it.
inline uint8_t U8Or0(std::span<const uint8_t> b, uint64_t o) { return U8(b, o).value_or(0); }
inline uint16_t Le16Or0(std::span<const uint8_t> b, uint64_t o) { return Le16(b, o).value_or(0); }
inline uint32_t Le32Or0(std::span<const uint8_t> b, uint64_t o) { return Le32(b, o).value_or(0); }
inline uint64_t Le64Or0(std::span<const uint8_t> b, uint64_t o) { return Le64(b, o).value_or(0); }

// Sub-span [offset, offset + length), or an empty optional when it does not fit.
inline std::optional<std::span<const uint8_t>> Sub(std::span<const uint8_t> b, uint64_t offset,
                                                   uint64_t length) {
    if (!InRange(b.size(), offset, length)) {
        return std::nullopt;
    }
    return b.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
}

// Fast paths over fixed-size views (a sector, a directory entry): the field's place is checked
// at compile time and the value is read in one load (byte by byte when evaluated at compile
// time).
template <size_t N>
using FixedBytes = std::span<const uint8_t, N>;

template <typename T, size_t Offset, size_t N>
    requires(N != std::dynamic_extent && Offset + sizeof(T) <= N)
constexpr T LoadLe(FixedBytes<N> b) {
    if (std::is_constant_evaluated()) {
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            value |= static_cast<T>(static_cast<T>(b[Offset + i]) << (8 * i));
        }
        return value;
    }
    return LoadLeUnchecked<T>(b.data() + Offset);
}

template <size_t Offset, size_t N>
constexpr uint8_t Byte(FixedBytes<N> b)
    requires(N != std::dynamic_extent && Offset < N)
{
    return b[Offset];
}
template <size_t Offset, size_t N>
constexpr uint16_t Le16(FixedBytes<N> b) { return LoadLe<uint16_t, Offset>(b); }
template <size_t Offset, size_t N>
constexpr uint32_t Le32(FixedBytes<N> b) { return LoadLe<uint32_t, Offset>(b); }
template <size_t Offset, size_t N>
constexpr uint64_t Le64(FixedBytes<N> b) { return LoadLe<uint64_t, Offset>(b); }

// The fixed view of `N` bytes at `offset` of `b`, or nullopt when they do not fit.
template <size_t N>
inline std::optional<FixedBytes<N>> Fixed(std::span<const uint8_t> b, uint64_t offset = 0) {
    if (!InRange(b.size(), offset, N)) {
        return std::nullopt;
    }
    return FixedBytes<N>(b.data() + offset, N);
}

// A cursor with a sticky error: once a read falls outside the buffer every later read
// returns 0 and ok() stays false.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const uint8_t> buf, uint64_t offset = 0) : buf_(buf), pos_(offset) {
        if (offset > buf.size()) {
            ok_ = false;
        }
    }

    uint8_t U8() { return Read<uint8_t>(); }
    uint16_t Le16() { return Read<uint16_t>(); }
    uint32_t Le32() { return Read<uint32_t>(); }
    uint64_t Le64() { return Read<uint64_t>(); }
    void Skip(uint64_t n) {
        if (!ok_ || !InRange(buf_.size(), pos_, n)) {
            ok_ = false;
            return;
        }
        pos_ += n;
    }
    bool Bytes(void* out, uint64_t n) {
        if (!ok_ || !InRange(buf_.size(), pos_, n)) {
            ok_ = false;
            return false;
        }
        std::memcpy(out, buf_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return true;
    }
    uint64_t Position() const { return pos_; }
    uint64_t Remaining() const { return ok_ ? buf_.size() - pos_ : 0; }
    bool ok() const { return ok_; }

private:
    template <typename T>
    T Read() {
        if (!ok_) {
            return 0;
        }
        auto v = LeAt<T>(buf_, pos_);
        if (!v) {
            ok_ = false;
            return 0;
        }
        pos_ += sizeof(T);
        return *v;
    }

    std::span<const uint8_t> buf_;
    uint64_t pos_;
    bool ok_ = true;
};

} // namespace bytes
