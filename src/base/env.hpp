// Setting an environment variable for a while, for code that must change what a child process
// or a library sees (a search path, a configuration folder) and put it back on every path out.
//
// The environment is process-wide: use this on one thread while no other thread reads it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace base {

class ScopedEnv {
public:
    // Sets `name` to `value`; with no value, removes it.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace base
