#pragma once

#include <gtest/gtest.h>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "qn708_otp_tool_ui.hpp"
#include "station_test_support.hpp"
#include "test_support.hpp"

namespace qn708::testing {

// A station in a fresh working directory, with ports and jobs under the test's control.
class StationTest : public ::testing::Test {
  protected:
    QN708OtpToolUI& make_station(std::vector<std::string> port_names = {}) {
        ports.names = std::move(port_names);
        root = std::make_unique<QWidget>();
        station = new QN708OtpToolUI(root.get(), {ports.source(), jobs.factory(), console});
        return *station;
    }

    TempWorkDir work_dir;
    std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
    FakePorts ports;
    FakeJobs jobs;
    std::unique_ptr<QWidget> root;
    QN708OtpToolUI* station = nullptr;  // owned by root
};

}  // namespace qn708::testing
