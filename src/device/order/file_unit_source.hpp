#pragma once

// The standalone claims of an order's board indices, in Logs/order_<number>.units beside the
// order's count, replaced atomically at every claim and every outcome:
//
//   {"number": "WO-7", "capacity": 1000, "first": "sn=00000001", "next": 12,
//    "programmed": 9, "claimed": [11], "void": [3, 10]}
//
// `next` is the index the next board gets; indices below it were handed out: programmed,
// void, or still claimed by a board being programmed. Opening the file turns every index it
// still holds as claimed into void (a crash between claim and record), so an index handed
// out is never handed out again.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/order/unit_source.hpp"
#include "device/order/unit_values.hpp"

namespace qn708 {

struct UnitClaims {
    std::string number;
    std::uint64_t capacity = 0;
    std::string first;  // unit_data of index 0: a changed field is another order
    std::uint64_t next = 0;
    std::uint64_t programmed = 0;
    std::vector<std::uint64_t> claimed;
    std::vector<std::uint64_t> voided;  // "void" in the file
    friend bool operator==(const UnitClaims&, const UnitClaims&) = default;
};

class FileUnitSource final : public UnitSource {
  public:
    // The claims of order `number` with `values` (not empty) in `logs_dir` (created when
    // missing); a missing file starts at index 0 and is written at once. Throws OrderError
    // when the file cannot be read or written, is not a claims file, or belongs to another
    // order, range or list (it is left as it is, never reused).
    static std::unique_ptr<FileUnitSource> open(const std::string& number, const UnitValues& values,
                                                const std::filesystem::path& logs_dir = "Logs");
    // Logs/order_<order_file_part(number)>.units
    static std::filesystem::path file_for(const std::string& number,
                                          const std::filesystem::path& logs_dir = "Logs");

    UnitClaim claim(std::stop_token stop) override;
    std::optional<std::string> settle(std::uint64_t index, UnitOutcome outcome) override;
    UnitStanding standing() const override;

    UnitClaims claims() const;
    const std::filesystem::path& file() const { return _file; }

  private:
    FileUnitSource(std::filesystem::path file, UnitClaims claims);
    std::optional<std::string> save(const UnitClaims& claims);

    const std::filesystem::path _file;
    mutable std::mutex _mutex;
    UnitClaims _claims;
};

}  // namespace qn708
