// Sets MAPCLIP_THREADS for the runs of a test and puts the earlier value
// back when it goes; the library reads the setting anew at every run.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace mapclip::test {

inline void SetEnvironment(const char* name, const std::optional<std::string>& value) {
#if defined(_WIN32)
    // An empty value removes the variable.
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

// Sets one environment variable for the scope and puts the earlier value
// back when it goes (nullopt: no such variable).
class CEnvSetting {
public:
    CEnvSetting(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        SetEnvironment(name, value);
    }
    ~CEnvSetting() { SetEnvironment(m_name, m_old); }

    CEnvSetting(const CEnvSetting&) = delete;
    CEnvSetting& operator=(const CEnvSetting&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class CThreadSetting {
public:
    // nullopt: no setting at all.
    explicit CThreadSetting(const std::optional<std::string>& value) {
        if (const char* old = std::getenv(kName)) m_old = old;
        SetEnvironment(kName, value);
    }
    ~CThreadSetting() { SetEnvironment(kName, m_old); }

    CThreadSetting(const CThreadSetting&) = delete;
    CThreadSetting& operator=(const CThreadSetting&) = delete;

    static constexpr const char* kName = "MAPCLIP_THREADS";

private:
    std::optional<std::string> m_old;
};

}  // namespace mapclip::test
