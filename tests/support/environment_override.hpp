#pragma once
// Sets one environment variable for the life of the value, then restores what was there (or
// removes it when nothing was).

#include <cstdlib>
#include <optional>
#include <string>

namespace kelvarin::testing {

class EnvironmentOverride {
public:
    EnvironmentOverride(std::string name, const std::string& value) : name_(std::move(name))
    {
        if (const char* previous = std::getenv(name_.c_str()))
            previous_ = previous;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~EnvironmentOverride()
    {
        if (previous_)
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace kelvarin::testing
