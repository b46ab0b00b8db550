#pragma once
// Small pieces the benchmark programs share: their data, their statistics and what they read of a
// running process.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace kelvarin::bench {

// `size` bytes of `random` at `path`: content that no file system compresses or deduplicates.
inline void write_random(const std::filesystem::path& path, std::size_t size, std::mt19937_64& random)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(std::min<std::size_t>(size / sizeof(std::uint64_t) + 1, 1 << 17));
    while (size > 0) {
        for (auto& word : block)
            word = random();
        auto n = std::min(size, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// `path` in single quotes for a shell command line (the benchmarks' own paths hold no quote).
// Appended piece by piece: GCC 12 warns falsely of an overlap on `"'" + path.string()`.
inline std::string shell_quoted(const std::filesystem::path& path)
{
    std::string quoted;
    quoted.reserve(path.native().size() + 2);
    quoted += '\'';
    quoted += path.native();
    quoted += '\'';
    return quoted;
}

// One timed run of a contender: wall and CPU seconds, peak RSS and the load average at its start.
struct Run {
    double seconds = 0;
    double load = 0;
    double peak_mib = 0;
    double cpu_seconds = 0;
    double minor_faults = 0;
};

// Runs a shell command line (its paths quoted by `shell_quoted`); true when it exited 0.
inline bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The one-minute load average.
inline double load_now()
{
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0;
        std::fclose(file);
    }
    return load;
}

// A size line of /proc/<pid>/status ("VmHWM", "VmRSS"), in MiB.
inline double status_mib(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024;
    return 0;
}

// VmHWM (the peak RSS since the process started), in MiB.
inline double peak_rss_mib(pid_t pid) { return status_mib(pid, "VmHWM"); }

// VmRSS (the resident size now), in MiB.
inline double resident_mib(pid_t pid) { return status_mib(pid, "VmRSS"); }

// The first `count` fields of /proc/<pid>/stat after the command name (which may hold spaces).
inline std::vector<std::string> stat_fields(pid_t pid, std::size_t count)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto fields = text.substr(text.rfind(')') + 2);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < count) {
        auto end = fields.find(' ', start);
        parts.push_back(fields.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// User and system CPU seconds of every thread of the process so far.
inline double cpu_seconds(pid_t pid)
{
    const auto parts = stat_fields(pid, 13);
    return (std::strtod(parts[11].c_str(), nullptr) + std::strtod(parts[12].c_str(), nullptr)) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Minor page faults of every thread of the process so far: pages it touched for the first time,
// or again after the allocator gave them back.
inline double minor_faults(pid_t pid)
{
    return std::strtod(stat_fields(pid, 8)[7].c_str(), nullptr);
}

// A disk whose flushes are slow, as a USB, spinning or RAID disk's are (2–15 ms where this
// machine's takes 0.1 ms): the environment ("NAME=value") under which each fsync, fdatasync, syncfs
// and sync of a process and of its children returns `delay_us` later and is counted in `log`
// (slow_flush.c, preloaded from `library`). bench/suite.py's slow-flush rows do the same.
inline std::vector<std::string> slow_flush_environment(const std::filesystem::path& library, long delay_us,
                                                       const std::filesystem::path& log)
{
    return {"LD_PRELOAD=" + library.string(), "KELVARIN_BENCH_FLUSH_DELAY_US=" + std::to_string(delay_us),
            "KELVARIN_BENCH_FLUSH_LOG=" + log.string()};
}

// The same before a shell command line: "env NAME=value … ".
inline std::string slow_flush_prefix(const std::filesystem::path& library, long delay_us,
                                     const std::filesystem::path& log)
{
    std::string prefix = "env";
    for (const auto& entry : slow_flush_environment(library, delay_us, log)) {
        prefix += ' ';
        prefix += shell_quoted(entry);
    }
    prefix += ' ';
    return prefix;
}

// The flushing calls counted in `log` so far (one byte each).
inline std::uintmax_t flushing_calls(const std::filesystem::path& log)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(log, error);
    return error ? 0 : size;
}

}  // namespace kelvarin::bench
