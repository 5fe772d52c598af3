#include "ui/preview/AnsiText.h"

#include <array>
#include <cerrno>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ui {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// One iconv handle per code page, opened on first use and kept for the process's life.
class Converters {
public:
    iconv_t For(int codePage) {
        auto it = handles_.find(codePage);
        if (it != handles_.end()) {
            return it->second;
        }
        iconv_t handle = reinterpret_cast<iconv_t>(-1);
        const std::string cp = "CP" + std::to_string(codePage);
        // glibc knows these pages under their CP names; BIG5 and GBK are the fallbacks.
        for (const std::string& name : {cp, std::string(codePage == 950 ? "BIG5" : codePage == 936 ? "GBK" : "CP1252")}) {
            handle = iconv_open("UTF-16LE", name.c_str());
            if (handle != reinterpret_cast<iconv_t>(-1)) {
                break;
            }
        }
        handles_[codePage] = handle;
        return handle;
    }
    std::mutex lock;

private:
    std::map<int, iconv_t> handles_;
};

Converters& AllConverters() {
    static Converters converters;
    return converters;
}

} // namespace

QString CodePageToText(const uint8_t* data, size_t size, int codePage) {
    size_t ascii = 0;
    while (ascii < size && data[ascii] < 0x80) {
        ++ascii;
    }
    if (ascii == size) {
        return QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    }
    QString out;
    out.reserve(static_cast<qsizetype>(size));
    std::lock_guard<std::mutex> guard(AllConverters().lock);
    iconv_t cd = AllConverters().For(codePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (size_t i = 0; i < size; ++i) {
            out.append(QChar(data[i])); // Latin-1 as a last resort
        }
        return out;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::array<char, 4096> buffer {};
    char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
    size_t inLeft = size;
    // Bounded: every round either converts input or skips one byte.
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const size_t produced = buffer.size() - outLeft;
        out.append(QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()),
                                      static_cast<qsizetype>(produced / 2)));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // An undefined byte, or a double-byte character cut at the end: one replacement
            // character for one byte.
            out.append(QChar(kReplacement));
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

QChar CodePageByteChar(uint8_t byte, int codePage) {
    if (byte < 0x80) {
        return QChar(byte);
    }
    const QString text = CodePageToText(&byte, 1, codePage);
    return text.size() == 1 ? text.front() : QChar(kReplacement);
}

} // namespace ui
