// Child processes on Windows: CreateProcessW of the program's own file with
// three anonymous pipes, without a console (so that console control events
// reach the parent alone).
#include <windows.h>

#include <algorithm>
#include <thread>

#include "io/platform.h"
#include "mapclip/child_process.h"
#include "mapclip/host.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

void CloseOne(HANDLE& handle) {
    if (handle) ::CloseHandle(handle);
    handle = nullptr;
}

std::wstring OwnFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string Reason(DWORD code) {
    return WideToUtf8(os::ErrorText(code)) + " (error " + std::to_string(code) + ")";
}

// Takes what waits in pipe, without blocking. The pipes are read this way,
// not to their end: a process the child starts (wine starts its desktop
// process from the first one that makes a window) may inherit the child's
// standard handles and keep the pipes open long after the child ended.
void Drain(HANDLE pipe, std::string& text) {
    char buffer[65536];
    for (;;) {
        DWORD waiting = 0;
        if (!pipe || !::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) return;
        DWORD got = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr) || got == 0)
            return;
        text.append(buffer, got);
    }
}

class CWin32Child final : public CChildProcess {
public:
    CWin32Child(HANDLE process, HANDLE input, HANDLE output, HANDLE errors)
        : m_process(process), m_input(input), m_output(output), m_errors(errors) {}
    ~CWin32Child() override {
        if (!m_finished) {
            Cancel();
            Finish();
        }
        CloseOne(m_process);
        CloseOne(m_output);
        CloseOne(m_errors);
    }

    // Also keeps the pipes drained, so that a child writing much never
    // waits for room in them.
    bool Running() override {
        DrainBoth();
        return ::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
    }

    void Cancel() override { CloseOne(m_input); }

    std::string ErrorsSoFar() override {
        if (!m_finished) DrainBoth();
        return m_err;
    }

    ChildEnd Finish() override {
        ChildEnd end;
        if (m_finished) return end;
        m_finished = true;
        while (::WaitForSingleObject(m_process, 1) == WAIT_TIMEOUT) DrainBoth();
        // Everything the child wrote is in the pipes once it has ended.
        DrainBoth();
        CloseOne(m_input);
        DWORD code = 0;
        if (::GetExitCodeProcess(m_process, &code)) {
            end.exitCode = static_cast<int>(code);
            end.how = "exit code " + std::to_string(code);
        } else {
            end.how = "ended in an unknown way";
        }
        end.out = std::move(m_out);
        end.err = std::move(m_err);
        return end;
    }

private:
    void DrainBoth() {
        Drain(m_output, m_out);
        Drain(m_errors, m_err);
    }

    HANDLE m_process;
    HANDLE m_input;
    HANDLE m_output, m_errors;
    bool m_finished = false;
    std::string m_out, m_err;
};

// Starts the program at self (its wide path) with args[1...].
std::unique_ptr<CChildProcess> Start(const std::wstring& self, const std::vector<std::string>& args,
                                     std::string& error);

}  // namespace

std::unique_ptr<CChildProcess> StartProgramCopy(const std::vector<std::string>& args, std::string& error) {
    const std::wstring self = OwnFile();
    if (self.empty()) {
        error = "cannot find the program's own file: " + Reason(::GetLastError());
        return nullptr;
    }
    return Start(self, args, error);
}

std::unique_ptr<CChildProcess> StartChildProgram(const std::string& program,
                                                 const std::vector<std::string>& args, std::string& error) {
    return Start(os::Widen(program.c_str()), args, error);
}

namespace {

std::unique_ptr<CChildProcess> Start(const std::wstring& self, const std::vector<std::string>& args,
                                     std::string& error) {
    // The child turns its wide arguments back into the ANSI code page; each
    // must come back as it is (a byte sequence the code page does not
    // define would not), or the child would cut another path than the one
    // checked.
    std::wstring commandLine = QuoteWindowsArgument(self);
    for (size_t k = 1; k < args.size(); ++k) {
        const std::wstring wide = os::Widen(args[k].c_str());
        std::string back;
        std::u32string unheld;
        if (!host::NarrowText(wide, back, unheld) || back != args[k]) {
            error = "the argument '" + WideToUtf8(wide) + "' does not pass to a child process unchanged in " +
                    host::NarrowEncoding();
            return nullptr;
        }
        commandLine += L" " + QuoteWindowsArgument(wide);
    }

    // The child's ends are inherited, the parent's are not. Children are
    // started one at a time from one thread, and the child's ends are
    // closed here at once, so no other child inherits them.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
           errWrite = nullptr;
    auto closeAll = [&] {
        for (HANDLE* h : {&inRead, &inWrite, &outRead, &outWrite, &errRead, &errWrite}) CloseOne(*h);
    };
    if (!::CreatePipe(&inRead, &inWrite, &inherit, 0) || !::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !::CreatePipe(&errRead, &errWrite, &inherit, 0) ||
        !::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0) ||
        !::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0) ||
        !::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0)) {
        error = "cannot make a pipe: " + Reason(::GetLastError());
        closeAll();
        return nullptr;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process = {};
    const BOOL ok = ::CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                     CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    const DWORD code = ::GetLastError();
    CloseOne(inRead);
    CloseOne(outWrite);
    CloseOne(errWrite);
    if (!ok) {
        error = "cannot start " + WideToUtf8(self) + ": " + Reason(code);
        closeAll();
        return nullptr;
    }
    ::CloseHandle(process.hThread);
    return std::make_unique<CWin32Child>(process.hProcess, inWrite, outRead, errRead);
}

}  // namespace

void CancelWhenInputEnds() {
    std::thread([] {
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        char buffer[256];
        DWORD got = 0;
        while (input && input != INVALID_HANDLE_VALUE &&
               ::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
        host::InterruptForGood();
    }).detach();
}

}  // namespace mapclip::cli
