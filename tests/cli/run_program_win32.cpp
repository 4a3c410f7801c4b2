#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "run_program.h"
#include "support/temp_dir.h"

namespace mapclip::test {
namespace {

// One argument quoted as the C runtime's command-line parser reads it back.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

std::string MapclipProgram() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self(path, length);
    self = self.substr(0, self.find_last_of(L"\\/") + 1) + L"mapclip.exe";
    std::string narrow(self.begin(), self.end());  // the build folder is ASCII
    return narrow;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& outputFile) {
    std::vector<std::wstring> wide;
    for (const std::string& a : args) wide.push_back(Wide(a));
    return RunProgram(program, wide, outputFile);
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::wstring>& args,
                      const std::string& outputFile) {
    ProgramRun run;
    std::wstring commandLine = Quote(Wide(program));
    for (const std::wstring& a : args) commandLine += L" " + Quote(a);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = ::CreateFileW(Wide(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        run.output = "cannot create " + outputFile;
        return run;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    const BOOL started = ::CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                          0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
    if (!started) {
        run.output = "cannot start " + program;
        return run;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process.hProcess, &code)) run.exitCode = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    std::ifstream in(std::filesystem::path(Wide(outputFile)), std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

unsigned NarrowCodePage() {
    return ::GetACP();
}

std::string UnixStylePath(const std::string& path, std::string& why) {
    // wine's kernel32 tells a Windows path's Unix name; Windows has no such
    // function.
    using UnixName = char*(CDECL*)(const wchar_t*);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC entry = kernel ? ::GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
    if (!entry) {
        why = "not running under wine, where a path has no Unix-style form";
        return {};
    }
    UnixName unixName = nullptr;
    static_assert(sizeof unixName == sizeof entry);
    std::memcpy(&unixName, &entry, sizeof unixName);
    auto convert = [&](const std::wstring& windowsPath) {
        char* name = unixName(windowsPath.c_str());
        std::string out = name ? name : "";
        if (name) ::HeapFree(::GetProcessHeap(), 0, name);
        return out;
    };
    // "/x" names x on the current drive: the Unix name is the same path
    // only when that drive is the Unix root.
    if (convert(L"\\") != "/") {
        why = "the current drive is not the Unix root";
        return {};
    }
    const std::string unixPath = convert(Wide(path));
    if (unixPath.empty() || unixPath[0] != '/' || std::any_of(unixPath.begin(), unixPath.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80;
        })) {
        why = "the test folder has no ASCII Unix name";
        return {};
    }
    return unixPath;
}

}  // namespace mapclip::test
