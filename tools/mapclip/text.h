// Text helpers of the command-line host: map texts (Windows-1252) and
// paths turned into UTF-8 for the terminal, JSON and SVG, and the small
// formatting the reports share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mapclip::cli {

// A map text (Windows-1252 bytes) as UTF-8.
std::string Cp1252ToUtf8(std::string_view text);
// Wide text as a map text (Windows-1252); false when it holds characters
// the code page lacks, each of which unheld receives once.
bool WideToCp1252(std::wstring_view text, std::string& out, std::u32string& unheld);
// True when text ends in suffix, ASCII letters compared without case
// (suffix in lower case: ".tma").
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
// UTF-8 with every byte that is not part of a valid sequence replaced by
// U+FFFD, so that JSON and XML output stays valid whatever a path holds.
std::string ValidUtf8(std::string_view text);
// UTF-8 with every byte that is not part of a valid sequence written as
// \xNN, so that text of an unknown code page is shown without loss.
std::string EscapedUtf8(std::string_view text);
// Decodes the UTF-8 sequence at text[i] into c and moves i past it; false
// (i unchanged) when no valid sequence starts there (overlong forms,
// surrogates and values past U+10FFFF are none).
bool NextUtf8(std::string_view text, size_t& i, char32_t& c);
// Appends one code point to a wide text: a surrogate pair where wchar_t has
// 16 bits (Windows), the value itself where it has 32.
void AppendWide(std::wstring& wide, char32_t c);
// A wide text (UTF-16 on Windows, UTF-32 elsewhere) as UTF-8; unpaired
// surrogates become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// Text with &, <, >, " and ' escaped for XML; control characters other
// than tab and line ends, which XML cannot hold, are dropped.
std::string XmlEscape(std::string_view text);

// Input quoted for a message: in single quotes, control bytes escaped
// (\n, \t, \x1B) and bytes that are not UTF-8 as \xNN, so that nothing
// reaches the terminal raw; longer input is cut after kQuotedInputLength
// characters (or limit), with its whole length told.
inline constexpr size_t kQuotedInputLength = 40;
std::string QuotedInput(std::string_view text, size_t limit = kQuotedInputLength);

// "812 B", "12.4 KiB", "3.0 MiB".
std::string HumanSize(uint64_t bytes);
// "0.42 s", "1 min 05 s".
std::string HumanDuration(double seconds);
// A number with a fixed count of decimals, independent of the locale.
std::string Fixed(double value, int decimals);

// One argument of a Windows command line, as CommandLineToArgvW (and the C
// runtime) reads it back: quoted when it is empty or holds white space or a
// quote; a quote is escaped with a backslash, and backslashes before a quote
// (or the closing one) are doubled.
std::wstring QuoteWindowsArgument(const std::wstring& arg);

}  // namespace mapclip::cli
