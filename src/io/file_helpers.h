// Small file helpers shared by every layer, and the library's diagnostic
// routine.
#pragma once

#include <cstdint>
#include <string>

namespace mapclip {

// Size in bytes of a named regular file, or -1 when the file cannot be
// opened for reading with read sharing or its size cannot be read. No
// handle stays open. The narrow form converts the path first; a null path
// gives -1.
int64_t GetFileSizeByName(const wchar_t* path);
int64_t GetFileSizeByName(const char* path);

// True when path names an existing file that is not a directory; a null path
// gives false.
bool FileExists(const wchar_t* path);

// The first character of the file name in path: after the last backslash, or
// after the last slash when the path has no backslash at all, or the whole
// path. A slash after the last backslash is not a separator.
const wchar_t* FileNamePart(const wchar_t* path);

// An owned copy of a wide text (the library keeps its path copies as
// std::wstring, which frees itself).
inline std::wstring WideStrDup(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

// -1, 0 or 1.
inline int32_t Sign(int32_t v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Sends prefix + the system's text for the calling thread's last error (or
// "No error registered" when the system has none) to the debugger output.
// Reads the last error before anything else can change it.
void ReportLastError(const char* prefix);

// Where diagnostics go. By default the debugger output (the standard error
// stream on POSIX); a test may catch them instead. Returns the sink that was
// set before; null restores the default.
using DiagnosticSink = void (*)(const std::wstring& text);
DiagnosticSink SetDiagnosticSink(DiagnosticSink sink);

// Sends one text through the current diagnostic sink.
void EmitDiagnostic(const std::wstring& text);

}  // namespace mapclip
