#pragma once

#include <memory>
#include <optional>
#include <string>

#include "line/database/pg_connection.hpp"
#include "line/protocol/line_messages.hpp"
#include "line/protocol/unit_blocks.hpp"

namespace qn708::line {

// The database's side of an order's board indices (tables unit_orders and unit_blocks): a
// block is issued in one transaction that moves the order's next_index past it, so no index
// is issued twice, and is committed before the answer goes out. For an order released on the
// line a returned rest is issued again first (moving that block's reissued_to in the same
// transaction), so the line reaches its target; an order's returned rests are otherwise
// never issued again. A request sent again gets the block it got before; a request or return
// that cannot be taken is refused, kept in refused_messages with its reason. Its own
// connection, reconnected when lost.
class UnitBlockStore {
  public:
    explicit UnitBlockStore(std::string uri);

    // Each throws DatabaseError (nothing stored then; the station asks again) or SchemaTooNew.
    // `topic` and `payload` are the message as it came, kept when it is refused.
    UnitBlockAnswer issue(const UnitBlockRequest& request, const std::string& topic,
                          const std::string& payload);
    UnitBlockAnswer take_back(const UnitBlockReturn& unit_return, const std::string& topic,
                              const std::string& payload);

  private:
    PgConnection& connection();
    template <typename Work>
    UnitBlockAnswer in_own_transaction(Work work);
    UnitBlockAnswer issue_in_transaction(PgConnection& connection, const UnitBlockRequest& request);
    // A block cut from the lowest returned rest not yet issued again; nothing when none is.
    std::optional<UnitBlockAnswer> reissue_returned(PgConnection& connection,
                                                    const UnitBlockRequest& request);
    void insert_block(PgConnection& connection, const UnitBlockRequest& request,
                      const UnitBlockAnswer& answer, const char* reissue_of);
    UnitBlockAnswer take_back_in_transaction(PgConnection& connection,
                                             const UnitBlockReturn& unit_return);

    std::string _uri;
    std::unique_ptr<PgConnection> _connection;
};

}  // namespace qn708::line
