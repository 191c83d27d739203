// Test helper: an engine log sink that keeps every line with its level, thread-safe, and compares
// lines with their "(<line number>)" read as "(N)".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vys/src/engine_log/vys_log.h"

namespace irvos::vys::testing {

class RecordingLog {
public:
    vys_custom_log_t log() { return {&RecordingLog::write, this}; }

    std::vector<std::pair<vys_log_level_t, std::string>> entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    std::string all() const {
        std::string text;
        for (const auto& [level, line] : entries()) text += std::to_string(level) + " " + line + "\n";
        return text;
    }
    size_t count(const std::string& expected) const {
        size_t n = 0;
        for (const auto& [level, line] : entries()) n += normalised(line) == expected ? 1 : 0;
        return n;
    }
    bool has(const std::string& expected) const { return count(expected) > 0; }
    // The level the first line equal to `expected` was written with; -1 when there is none.
    int64_t level_of(const std::string& expected) const {
        for (const auto& [level, line] : entries()) {
            if (normalised(line) == expected) return level;
        }
        return -1;
    }
    size_t size() const { return entries().size(); }
    void add(uint32_t level, const char* text) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.emplace_back(level, text);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

    static std::string normalised(const std::string& line) {
        const size_t open = line.find('(');
        if (open == std::string::npos) return line;
        size_t close = open + 1;
        while (close < line.size() && line[close] >= '0' && line[close] <= '9') ++close;
        if (close == open + 1 || close == line.size() || line[close] != ')') return line;
        return line.substr(0, open) + "(N)" + line.substr(close + 1);
    }

private:
    static void write(void* context, vys_log_level_t level, const char* text) {
        static_cast<RecordingLog*>(context)->add(level, text);
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<vys_log_level_t, std::string>> entries_;
};

// "<file>(N): <level> \"<message>\" in function \"<function>\"" as the engine writes it.
inline std::string line(const char* file, const char* level, const std::string& message, const char* function) {
    return std::string(file) + "(N): " + level + " \"" + message + "\" in function \"" + function + "\"";
}

}  // namespace irvos::vys::testing
