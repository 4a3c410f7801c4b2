/*
 * Starts a child process with its output sent to a file, then polls, interrupts or waits for it
 * and reads the file back. Start does the launching for both RunProgram and StartProgram and
 * leaves an open process handle in StartedProgram. ProgramRunning and InterruptProgram use that
 * handle, and WaitProgram closes it, so they must come before the wait. UnixStylePath stands apart
 * and asks wine for a path's Unix name.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mapclip/text.h"
#include "run_program.h"
#include "support/temp_dir.h"

namespace mapclip::test {

std::string MapclipProgram() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self(path, length);
    // The + 1 keeps the separator: C:\b\tests.exe gives C:\b\mapclip.exe.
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

namespace {

bool Start(const std::string& program, const std::vector<std::wstring>& args, const std::string& outputFile,
           DWORD flags, StartedProgram& started) {
    // CreateProcessW takes a single string, so each argument is quoted on its own to keep its
    // spaces inside it. The program comes first because the child sees it as argv[0].
    std::wstring commandLine = cli::QuoteWindowsArgument(Wide(program));
    for (const std::wstring& a : args) commandLine += L" " + cli::QuoteWindowsArgument(a);

    // TRUE makes the handles inheritable; without it the child could not use them, even though
    // CreateProcessW is told to pass handles on.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = ::CreateFileW(Wide(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A child that reads its input meets the end of file at once instead of waiting at the
    // console.
    HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    // Both streams share one handle and so one file position, which keeps their text in the order
    // written.
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer.
    const BOOL ok = ::CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                     nullptr, nullptr, &startup, &process);
    ::CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
    if (!ok) return false;
    ::CloseHandle(process.hThread);
    // The handle stays open here; started owns it until WaitProgram.
    started.process = reinterpret_cast<intptr_t>(process.hProcess);
    started.outputFile = outputFile;
    return true;
}

}  // namespace

bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& outputFile, StartedProgram& started) {
    std::vector<std::wstring> wide;
    for (const std::string& a : args) wide.push_back(Wide(a));
    // With its own group the child's process id is also the group id, which InterruptProgram
    // relies on.
    return Start(program, wide, outputFile, CREATE_NEW_PROCESS_GROUP, started);
}

bool ProgramRunning(const StartedProgram& started) {
    return ::WaitForSingleObject(reinterpret_cast<HANDLE>(started.process), 0) == WAIT_TIMEOUT;
}

bool InterruptProgram(const StartedProgram& started, std::string& why) {
    const DWORD id = ::GetProcessId(reinterpret_cast<HANDLE>(started.process));
    // Group 0 would mean every process on this console, the test program included, so a failed id
    // lookup must not reach the call.
    if (id != 0 && ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id)) return true;
    why = "GenerateConsoleCtrlEvent failed (error " + std::to_string(::GetLastError()) + ")";
    return false;
}

ProgramRun WaitProgram(StartedProgram& started) {
    ProgramRun run;
    const auto process = reinterpret_cast<HANDLE>(started.process);
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    // If the code cannot be read, exitCode keeps its initial -1.
    if (::GetExitCodeProcess(process, &code)) run.exitCode = static_cast<int>(code);
    ::CloseHandle(process);
    started.process = -1;
    std::ifstream in(std::filesystem::path(Wide(started.outputFile)), std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::wstring>& args,
                      const std::string& outputFile) {
    StartedProgram started;
    // No flags: the child stays in the test program's process group. A failed start shows as exit
    // code -1 with the reason as output.
    if (!Start(program, args, outputFile, 0, started)) {
        ProgramRun run;
        run.output = "cannot start " + program;
        return run;
    }
    return WaitProgram(started);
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
    // Copying the bits avoids a cast between unrelated function pointer types; the assertion above
    // ensures that the sizes agree.
    std::memcpy(&unixName, &entry, sizeof unixName);
    auto convert = [&](const std::wstring& windowsPath) {
        // The name comes from the process heap and is freed here once copied; null becomes an
        // empty string.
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
