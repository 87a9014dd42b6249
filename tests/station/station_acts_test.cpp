// The station window's acts for the line's audit trail, as its own files beside the records:
// the engineer's password set and changed, an order opened, the options unlocked, the order
// closed; and an order whose count file was reset, said above the ports once the record files
// are read, apart from the window.
#include <QLabel>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "device/order/image_check.hpp"
#include "device/order/production_order.hpp"
#include "device/record/production_record.hpp"
#include "device/record/record_id.hpp"
#include "station_fixture.hpp"

namespace qn708::testing {
namespace {

class StationActsTest : public StationTest {
  protected:
    void write_order_file() {
        write_file("fw.fls", std::string(3000, '\x5a'));
        ProductionOrder order;
        order.number = "WO-7";
        order.product = "QN708-EVB";
        order.settings.image = "fw.fls";
        order.pin = {digest_file("fw.fls").sha256, 3000};
        order.count = 3;
        write_order("wo7.qn708order", order);
    }
    // Two boards of WO-7 programmed and one failed, on record.
    static void write_records() {
        RecordBook records(std::filesystem::current_path() / "Logs");
        for (const char* result : {"ok", "ok", "failed"}) {
            AttemptRecord record;
            record.time = "2027-01-04 17:40:00";
            record.port = "COM3";
            record.rate = "115200";
            record.result = result;
            record.order = "WO-7";
            record.record_id = new_record_id();
            records.append(record);
        }
    }
    // Each act the station wrote, oldest first: act, subject and program.
    static std::vector<std::vector<std::string>> acts() {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory("Logs/acts"))
            for (const auto& entry : std::filesystem::directory_iterator("Logs/acts"))
                if (entry.path().extension() == ".act")
                    files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<std::vector<std::string>> found;
        for (const auto& file : files) {
            const auto act = nlohmann::json::parse(read_file(file.string()));
            found.push_back({act.at("Act"), act.at("Subject"), act.at("Program")});
        }
        return found;
    }
};

TEST_F(StationActsTest, ThePasswordTheOrderAndTheUnlockAreKeptAsActs) {
    write_order_file();
    auto& s = make_station({"COM3"});
    ASSERT_EQ(s.set_engineer_password("", "s3cret-pw"), PasswordChange::Set);
    ASSERT_EQ(s.set_engineer_password("wrong-pw", "other-pw"), PasswordChange::WrongPassword);
    ASSERT_EQ(s.set_engineer_password("s3cret-pw", "n3w-secret"), PasswordChange::Set);
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    EXPECT_FALSE(s.order_alarm_label()->isVisible()) << "a count that holds is not said";
    ASSERT_FALSE(s.unlock_options("s3cret-pw"));
    ASSERT_TRUE(s.unlock_options("n3w-secret"));
    ASSERT_FALSE(s.close_order("wrong-pw"));
    ASSERT_TRUE(s.close_order("n3w-secret"));
    const std::vector<std::vector<std::string>> expected = {
        {"engineer password set", "", "qn708-tool"},
        {"engineer password changed", "", "qn708-tool"},
        {"order opened", "WO-7", "qn708-tool"},
        {"options unlocked", "WO-7", "qn708-tool"},
        {"order closed", "WO-7", "qn708-tool"}};
    EXPECT_EQ(acts(), expected) << "refused attempts are no acts";
}

TEST_F(StationActsTest, ACountFileBehindTheRecordsIsSaidAsTheOrderOpens) {
    write_order_file();
    write_records();
    // Its count file deleted: the order would start again from none.
    auto& s = make_station({"COM3"});
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    ASSERT_TRUE(ui_wait([&] { return s.order_alarm_label()->isVisibleTo(&s); }));
    EXPECT_EQ(s.order_alarm_label()->text().toStdString(),
              "工单计数文件已被重置: 记录文件中已烧录的板数多于计数");
    EXPECT_EQ(s.order_alarm_label()->toolTip().toStdString(),
              "order WO-7: its count file was missing, the record files show 2 board(s) of it "
              "programmed");
    const std::vector<std::vector<std::string>> expected = {
        {"order opened", "WO-7", "qn708-tool"}, {"count file reset", "WO-7", "qn708-tool"}};
    EXPECT_EQ(acts(), expected);
}

// Holds each count check's finding until the test lets it go (or the check is dropped).
struct FindingGate {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool open = false;

    static CountCheck::Hold hold(const std::shared_ptr<FindingGate>& gate) {
        return [gate](std::stop_token stop) {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, stop, [&] { return gate->open; });
        };
    }
    void let_go() {
        const std::scoped_lock lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST_F(StationActsTest, TheCountCheckComesAfterTheOrderOpensAndOnlyForTheOrderStillOpen) {
    write_order_file();
    write_records();
    auto& s = make_station({"COM3"});
    const auto gate = std::make_shared<FindingGate>();
    s.hold_count_checks(FindingGate::hold(gate));
    using Acts = std::vector<std::vector<std::string>>;
    const std::vector<std::string> opened = {"order opened", "WO-7", "qn708-tool"};
    const std::vector<std::string> closed = {"order closed", "WO-7", "qn708-tool"};

    ASSERT_TRUE(s.open_order("wo7.qn708order")) << "open while its records are not yet read";
    drain_ui_queue(s);
    EXPECT_EQ(acts(), Acts{opened});
    // Closed before its finding came, and opened again: the first opening's finding, handed
    // on as its check stopped, is not the open order's.
    ASSERT_TRUE(s.close_order());
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    drain_ui_queue(s);
    EXPECT_FALSE(s.order_alarm_label()->isVisibleTo(&s));
    EXPECT_EQ(acts(), (Acts{opened, closed, opened}));

    gate->let_go();
    ASSERT_TRUE(ui_wait([&] { return s.order_alarm_label()->isVisibleTo(&s); }));
    EXPECT_NE(s.order_alarm_label()->toolTip().toStdString().find("the record files show 2"),
              std::string::npos);
    EXPECT_EQ(acts(), (Acts{opened, closed, opened, {"count file reset", "WO-7", "qn708-tool"}}));
}

}  // namespace
}  // namespace qn708::testing
