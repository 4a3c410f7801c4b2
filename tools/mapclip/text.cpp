/*
 * Converts text between Windows-1252, UTF-8 and wide strings, and formats text, numbers and
 * arguments for output. Small helpers handle one character at a time, and the conversions loop
 * over them, replacing, escaping or reporting what the target cannot hold instead of stopping.
 * ValidUtf8 and EscapedUtf8 share one loop and differ only in what they write for a bad byte.
 * Nothing but constant tables is shared, so the functions can be called in any order.
 */
#include "mapclip/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace mapclip::cli {
namespace {

// Code points of the bytes 0x80 to 0x9F in Windows-1252; 0 where the code
// page leaves the byte unassigned (shown as U+FFFD).
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr uint32_t kReplacement = 0xFFFD;

// Writes the shortest form and checks nothing, so callers must keep out surrogates and values
// above 0x10FFFF. U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point at text[i], a surrogate pair where wchar_t has 16 bits
// (i then moves to its second half); a lone surrogate is returned as it is.
uint32_t NextCodePoint(std::wstring_view text, size_t& i) {
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The loop of the caller
    // steps past the second half, as i is left on it.
    uint32_t c = static_cast<uint32_t>(text[i]);
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
        const auto low = static_cast<uint32_t>(text[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
    }
    return c;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Plain char may be signed, so the byte is made unsigned before it is compared or used as
        // an index.
        const auto b = static_cast<uint8_t>(ch);
        if (b < 0x80) {
            out += ch;
        } else if (b < 0xA0) {
            // 0x80 is the first table entry and gives the euro sign; 0x81 is unassigned and gives
            // U+FFFD.
            const uint16_t c = kCp1252High[b - 0x80];
            AppendUtf8(out, c ? c : kReplacement);
        } else {
            AppendUtf8(out, b);  // 0xA0 to 0xFF are Latin-1
        }
    }
    return out;
}

void AppendWide(std::wstring& wide, char32_t c) {
    if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
        // The reverse of NextCodePoint: U+1F600 leaves 0xF600 after the subtraction, whose upper
        // bits give D83D and lower ten bits DE00.
        wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        wide += static_cast<wchar_t>(c);
    }
}

// Decodes one sequence strictly. On success i moves past it; on failure i and c stay as they were,
// and the caller decides how to go on. i must be less than text.size().
bool NextUtf8(std::string_view text, size_t& i, char32_t& c) {
    const auto b = static_cast<uint8_t>(text[i]);
    size_t length = 0;
    uint32_t v = 0, min = 0;
    if (b < 0x80) {
        c = b;
        ++i;
        return true;
    } else if ((b & 0xE0) == 0xC0) {
        // min is the smallest value that needs this length. It serves to reject overlong forms: C0
        // 80 decodes to 0, which is below 0x80.
        length = 2, v = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, v = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, v = b & 0x07, min = 0x10000;
    }
    // The length is still 0 for a stray continuation byte or a lead byte of 0xF8 and above. A
    // sequence cut off by the end of the text fails here too, before its bytes are read.
    bool ok = length > 0 && i + length <= text.size();
    for (size_t k = 1; ok && k < length; ++k) {
        const auto n = static_cast<uint8_t>(text[i + k]);
        ok = (n & 0xC0) == 0x80;
        v = (v << 6) | (n & 0x3F);
    }
    ok = ok && v >= min && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
    if (!ok) return false;
    c = v;
    i += length;
    return true;
}

namespace {

// UTF-8 with each byte that is no part of a valid sequence given to
// invalid, which appends what stands for it.
template <typename F>
std::string Utf8With(std::string_view text, F&& invalid) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t from = i;
        char32_t c = 0;
        if (NextUtf8(text, i, c)) {
            out.append(text.substr(from, i - from));
        } else {
            // Only one byte is skipped after a failure, so decoding picks up again at the next
            // good character. E2 82 followed by A reports two bad bytes and keeps the A.
            invalid(out, static_cast<uint8_t>(text[i]));
            ++i;
        }
    }
    return out;
}

}  // namespace

// Only text is folded, and only its ASCII letters, so suffix must be given in lower case. An empty
// suffix matches any text.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    const size_t n = suffix.size();
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

std::string ValidUtf8(std::string_view text) {
    return Utf8With(text, [](std::string& out, uint8_t) { AppendUtf8(out, kReplacement); });
}

// The byte E9 standing alone becomes the four characters \xE9. Backslashes already in the text are
// not escaped, so the result cannot be turned back without doubt.
std::string EscapedUtf8(std::string_view text) {
    return Utf8With(text, [](std::string& out, uint8_t b) {
        static const char* const kHex = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    });
}

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = NextCodePoint(text, i);
        // Unpaired surrogates and values beyond Unicode have no UTF-8 form, and AppendUtf8 would
        // not stop them.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
        AppendUtf8(out, c);
    }
    return out;
}

// Characters the code page lacks are left out of out and listed in unheld, once each in order of
// first appearance. The result is true only when that list is empty; otherwise out is incomplete.
bool WideToCp1252(std::wstring_view text, std::string& out, std::u32string& unheld) {
    out.clear();
    unheld.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t c = NextCodePoint(text, i);
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        // The place in the table gives the byte: U+20AC at index 0 becomes 0x80, U+0178 at index
        // 31 becomes 0x9F.
        const auto* high = std::find(kCp1252High.begin(), kCp1252High.end(), c);
        if (c != 0 && high != kCp1252High.end()) {
            out += static_cast<char>(0x80 + (high - kCp1252High.begin()));
            continue;
        }
        if (unheld.find(static_cast<char32_t>(c)) == std::u32string::npos) unheld += static_cast<char32_t>(c);
    }
    return unheld.empty();
}

std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // XML 1.0 allows no control characters below 0x20 except tab, line feed and
                // carriage return, not even escaped, so others are dropped. Bytes from 0x80 pass
                // unchecked; text that may be invalid UTF-8 needs ValidUtf8 first.
                if (static_cast<uint8_t>(ch) >= 0x20 || ch == '\t' || ch == '\n' || ch == '\r') out += ch;
        }
    }
    return out;
}

// to_chars ignores the locale, so the decimal separator is a point, as SVG requires. A value too
// long for the buffer, such as 1e70, gives "?".
std::string Fixed(double value, int decimals) {
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "?";
    std::string out(buffer, end);
    // No "-0.0" for a value that rounds to zero.
    if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
    return out;
}

// limit counts characters, not bytes: a whole UTF-8 sequence counts as one, and so does a byte
// written as an escape.
std::string QuotedInput(std::string_view text, size_t limit) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "'";
    size_t characters = 0, at = 0;
    while (at < text.size() && characters < limit) {
        const auto c = static_cast<uint8_t>(text[at]);
        // A whole UTF-8 sequence passes as it is.
        const size_t length = c < 0x80           ? 1
                              : (c >> 5) == 0x6  ? 2
                              : (c >> 4) == 0xE  ? 3
                              : (c >> 3) == 0x1E ? 4
                                                 : 0;
        bool valid = length > 0 && at + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<uint8_t>(text[at + k]) & 0xC0) == 0x80;
        // The lead and continuation bits alone would let overlong forms and surrogates through.
        // ValidUtf8 changes those, so the comparison fails and their bytes are escaped one by one.
        if (valid && length > 1 && ValidUtf8(text.substr(at, length)) == text.substr(at, length)) {
            out.append(text.substr(at, length));
            at += length;
        } else if (c == '\n') {
            out += "\\n", ++at;
        } else if (c == '\r') {
            out += "\\r", ++at;
        } else if (c == '\t') {
            out += "\\t", ++at;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c), ++at;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++at;
        }
        ++characters;
    }
    out += "'";
    // The closing quote is taken off and set again after the dots: abcdefgh with limit 3 becomes
    // 'abc...' (8 bytes).
    if (at < text.size())
        out = out.substr(0, out.size() - 1) + "...' (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// Divides by 1024 until the value fits, stopping at TiB. 1536 gives 1.5 KiB and 10240 gives 10
// KiB, as the decimal is kept only below 10.
std::string HumanSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return Fixed(value, value < 10 ? 1 : 0) + " " + units[unit];
}

std::string HumanDuration(double seconds) {
    if (seconds < 60) return Fixed(seconds, seconds < 10 ? 2 : 1) + " s";
    // Rounding comes before the split into minutes, so the seconds cannot show as 60: 119.7
    // becomes 120 and prints as 2 min 00 s.
    const auto whole = static_cast<long long>(std::llround(seconds));
    const std::string s = std::to_string(whole % 60);
    return std::to_string(whole / 60) + " min " + (s.size() < 2 ? "0" + s : s) + " s";
}

// One argument as CommandLineToArgvW (and the C runtime) reads it back:
// quoted when it is empty or holds a space, tab or quote; a quote is
// escaped with a backslash, and backslashes before a quote (or the closing
// one) are doubled.
std::wstring QuoteWindowsArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run of backslashes is held back until the next character shows its meaning. Before a
        // quote, one backslash becomes 2 * 1 + 1 = 3; before other characters the run is written
        // unchanged.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes at the end now stand before the closing quote and are doubled, or they would
    // escape it and the argument would run on.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace mapclip::cli
