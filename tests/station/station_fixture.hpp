#pragma once

#include <gtest/gtest.h>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "station/qn708_otp_tool_ui.hpp"
#include "station_test_support.hpp"
#include "test_support.hpp"

namespace qn708::testing {

// A station in a fresh working directory, with ports and jobs under the test's control.
class StationTest : public ::testing::Test {
  protected:
    QN708OtpToolUI& make_station(std::vector<std::string> port_names = {}) {
        ports.names = std::move(port_names);
        root = std::make_unique<QWidget>();
        StationServices services;
        services.find_ports = ports.source();
        services.make_job = jobs.factory();
        services.console = console;
        services.password_strength = password_strength;
        services.find_slot = [this](const std::string& port) -> std::optional<std::string> {
            const auto found = port_slots.find(port);
            if (found == port_slots.end())
                return std::nullopt;
            return found->second;
        };
        station = new QN708OtpToolUI(root.get(), std::move(services));
        return *station;
    }

    TempWorkDir work_dir;
    std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
    FakePorts ports;
    FakeJobs jobs;
    std::map<std::string, std::string> port_slots;  // where each port's adapter sits
    // Weaker than the product's, so that a test's passwords cost next to nothing.
    PasswordStrength password_strength{2000, 1000};
    std::unique_ptr<QWidget> root;
    QN708OtpToolUI* station = nullptr;  // owned by root
};

}  // namespace qn708::testing
