/*
 * Null-tolerant wrappers that answer file questions through the platform layer, together with the
 * single outlet for diagnostic texts. Narrow paths are widened and passed on to the wide overload.
 * ReportLastError builds its text and hands it to EmitDiagnostic, which uses the sink last stored
 * by SetDiagnosticSink.
 */
#include "io/file_helpers.h"

#include "io/platform.h"

namespace mapclip {
namespace {

DiagnosticSink g_diagnosticSink = nullptr;

}  // namespace

int64_t GetFileSizeByName(const wchar_t* path) {
    if (!path) return -1;
    return os::FileSizeByName(path);
}

int64_t GetFileSizeByName(const char* path) {
    if (!path) return -1;
    const std::wstring wide = os::Widen(path);
    return GetFileSizeByName(wide.c_str());
}

bool FileExists(const wchar_t* path) {
    return path && os::PathIsFile(path);
}

const wchar_t* FileNamePart(const wchar_t* path) {
    const wchar_t* lastBackslash = nullptr;
    const wchar_t* lastSlash = nullptr;
    for (const wchar_t* p = path; *p; ++p) {
        if (*p == L'\\')
            lastBackslash = p;
        else if (*p == L'/')
            lastSlash = p;
    }
    // Any backslash wins over every slash: "a/b\c/d" gives "c/d", while "a/b" gives "b". The
    // result points into path, and is an empty text when path ends in the separator.
    if (lastBackslash) return lastBackslash + 1;
    if (lastSlash) return lastSlash + 1;
    return path;
}

void ReportLastError(const char* prefix) {
    const uint32_t code = os::LastError();
    std::wstring text = prefix ? os::Widen(prefix) : std::wstring();
    const std::wstring message = os::ErrorText(code);
    text += message.empty() ? std::wstring(L"No error registered") : message;
    EmitDiagnostic(text);
}

DiagnosticSink SetDiagnosticSink(DiagnosticSink sink) {
    DiagnosticSink previous = g_diagnosticSink;
    g_diagnosticSink = sink;
    return previous;
}

void EmitDiagnostic(const std::wstring& text) {
    if (g_diagnosticSink)
        g_diagnosticSink(text);
    else
        os::DebugOutput(text);
}

}  // namespace mapclip
