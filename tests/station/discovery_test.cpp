/*
 * Drives the station's port scan from a replaceable list of port names and checks what it does to
 * the port list, the rows and the jobs of a batch. A test sets `ports.names` or `ports.failure`,
 * then either scans at once with `find_all_serial_devices()` or lets `ui_wait` run the event loop
 * until the pending scan has happened. Starting a batch with a checked port suspends scanning, and
 * the end of the batch takes it up again.
 */
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>

#include "station_fixture.hpp"

namespace qn708::testing {
namespace {

using DiscoveryTest = StationTest;

// Keeps the order of `jobs.all()`, so comparing the result with a list checks the order of the
// jobs as well as their ports.
std::vector<std::string> job_ports(const FakeJobs& jobs) {
    std::vector<std::string> ports;
    for (const auto& job : jobs.all())
        ports.push_back(job->params.port_name);
    return ports;
}

TEST_F(DiscoveryTest, ALaterOrderReordersThePortListWithoutTouchingRows) {
    auto& s = make_station({"COM7", "COM3"});
    EXPECT_EQ(s.serial_listbox(), (std::vector<std::string>{"COM7", "COM3"}));
    QCheckBox* com7 = s.uart_check_frm("COM7");
    QCheckBox* com3 = s.uart_check_frm("COM3");

    ports.names = {"COM3", "COM7"};
    s.find_all_serial_devices();
    EXPECT_EQ(s.serial_listbox(), (std::vector<std::string>{"COM3", "COM7"}));
    EXPECT_EQ(s.uart_check_frm("COM7"), com7);
    EXPECT_EQ(s.uart_check_frm("COM3"), com3);
    EXPECT_EQ(s.list_row_count(), 2);
    // COM7 got row 0 when the station was built and stays there, although it is now second in
    // `serial_listbox()`.
    EXPECT_EQ(row_of(s, "COM7"), 0);

    s.start_btn()->click();
    EXPECT_EQ(job_ports(jobs), (std::vector<std::string>{"COM3", "COM7"}))
        << "jobs follow the latest scan's order";
}

TEST_F(DiscoveryTest, APortThatReturnsGetsAFreshCheckedRowBelowAllOthers) {
    auto& s = make_station({"COM1", "COM2", "COM3"});
    s.uart_check_frm("COM2")->setChecked(false);
    // A QPointer turns null when its widget is destroyed, which a plain pointer could not show.
    // The wait further down lets the event loop run, as the widget may be deleted later than the
    // scan that drops the row.
    QPointer<QCheckBox> old_row = s.uart_check_frm("COM2");

    ports.names = {"COM1", "COM3"};
    s.find_all_serial_devices();
    EXPECT_EQ(s.uart_check_frm("COM2"), nullptr);
    EXPECT_EQ(s.uart_info_frm("COM2"), nullptr);
    EXPECT_EQ(s.uart_select().count("COM2"), 0u);
    EXPECT_TRUE(ui_wait([&] { return old_row.isNull(); }));

    ports.names = {"COM2", "COM1", "COM3"};
    s.find_all_serial_devices();
    // COM1, COM2 and COM3 had rows 0, 1 and 2. The returning COM2 does not take row 1 again but
    // gets row 3, so the row count is 4 with only three ports.
    EXPECT_EQ(row_of(s, "COM2"), 3);
    EXPECT_EQ(s.list_row_count(), 4);
    EXPECT_EQ(s.uart_select().at("COM2"), 1);
    EXPECT_EQ(s.serial_listbox(), (std::vector<std::string>{"COM2", "COM1", "COM3"}));
}

TEST_F(DiscoveryTest, PortsAreRescannedWhileIdleAndAFailedScanIsLogged) {
    RootLogCapture log;
    auto& s = make_station();
    EXPECT_TRUE(s.find_devices_pending());
    ports.names = {"COM4"};
    EXPECT_TRUE(ui_wait([&] { return s.uart_check_frm("COM4") != nullptr; }));

    ports.failure = "enumeration refused";
    // Read after the failure is set, so the scan that raises the count is one that meets the
    // failure.
    const int scans = ports.scans;
    EXPECT_TRUE(ui_wait([&] { return ports.scans > scans; }));
    EXPECT_NE(log.text().find("ERROR:root:port scan failed: enumeration refused"),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(s.find_devices_pending()) << "scanning goes on after a failure";
    EXPECT_NE(s.uart_check_frm("COM4"), nullptr) << "a failed scan changes no rows";

    ports.failure.clear();
    ports.names = {"COM5"};
    EXPECT_TRUE(ui_wait([&] { return s.uart_check_frm("COM4") == nullptr; }));
}

TEST_F(DiscoveryTest, NoScanRunsWhileABatchRuns) {
    auto& s = make_station({"COM1"});
    s.start_btn()->click();
    ASSERT_TRUE(s.batch_running());
    EXPECT_FALSE(s.find_devices_pending());

    ports.names = {"COM1", "COM2"};
    const int scans = ports.scans;
    // Longer than a rescan's interval (500 ms): a scan still pending from before the start
    // would have run by then.
    EXPECT_FALSE(ui_wait([&] { return ports.scans != scans; }, 1500ms));
    EXPECT_EQ(s.uart_check_frm("COM2"), nullptr);

    // COM1 has the only job, so its end is the end of the batch. The next scan then finds COM2,
    // which was added to the names while the batch ran.
    jobs.last_on("COM1")->complete();
    EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }));
    EXPECT_TRUE(s.find_devices_pending());
    EXPECT_TRUE(ui_wait([&] { return s.uart_check_frm("COM2") != nullptr; }));
}

TEST_F(DiscoveryTest, StartingWithNoPortCheckedKeepsScanning) {
    auto& s = make_station({"COM1"});
    s.uart_check_frm("COM1")->setChecked(false);
    s.start_btn()->click();
    EXPECT_TRUE(std::filesystem::exists("config.json"));
    EXPECT_TRUE(jobs.all().empty());
    EXPECT_EQ(s.start_btn()->text(), qs("开始烧录"));
    EXPECT_TRUE(s.find_devices_pending());
    // A wait of 0 ms means that the line must already be there once the click has returned.
    EXPECT_TRUE(console->wait_for_text("0 COM1\n", 0ms));
}

}  // namespace
}  // namespace qn708::testing
