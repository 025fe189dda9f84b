#pragma once
// Reading the stand-in WebView2 runtime's trace file (one JSON line per observable effect) in unit tests.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Every line of the trace; a line that is not JSON fails the test and is kept as a discarded value.
inline std::vector<nlohmann::json> ReadStandInTrace(const std::wstring& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream file{std::filesystem::path(path)};
    std::string line;
    while (std::getline(file, line)) {
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << line;
        lines.push_back(std::move(parsed));
    }
    return lines;
}

// The trace lines of one event, in order.
inline std::vector<nlohmann::json> StandInTraceOf(const std::wstring& path, const std::string& event) {
    std::vector<nlohmann::json> lines;
    for (auto& line : ReadStandInTrace(path)) {
        if (line.value("event", "") == event) lines.push_back(std::move(line));
    }
    return lines;
}
