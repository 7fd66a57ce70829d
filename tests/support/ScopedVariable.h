#pragma once

#include <cstdlib>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

// Sets (or, given nullopt, unsets) an environment variable and restores its earlier state when
// it goes out of scope, so tests can point XDG folders and HOME elsewhere without leaking.
class ScopedVariable {
public:
    ScopedVariable(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            saved_ = old;
        }
        assign(value);
    }
    ~ScopedVariable() { assign(saved_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void assign(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> saved_;
};

// Several at once, as a server helper hands out what its clients need; restored in reverse.
class ScopedVariables {
public:
    explicit ScopedVariables(const std::vector<std::pair<std::string, std::string>>& values) {
        for (const auto& [name, value] : values) {
            variables_.emplace_front(name, value);
        }
    }

private:
    std::list<ScopedVariable> variables_; // the last set first, so it is restored first
};

} // namespace ostrel::testing
