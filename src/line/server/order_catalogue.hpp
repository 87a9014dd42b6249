#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "line/database/pg_connection.hpp"
#include "line/protocol/released_orders.hpp"

namespace qn708::line {

// The line's released orders for the stations, on a thread and a database connection of its
// own: the catalogue published retained at start, at once when an order is released, revoked
// or closed (LISTEN on kOrdersChannel, whichever process did it), and every 30 s (a broker
// restarted without its retained messages has it again); and each station's request for a
// chunk of an order's image answered from released_orders.
class OrderCatalogue {
  public:
    // Publishes (topic, payload, retained); false when it could not be queued.
    using Publish = std::function<bool(const std::string&, const std::string&, bool)>;
    using Status = std::function<void(const std::string& news, bool trouble)>;

    OrderCatalogue(std::string database_uri, std::string server, Publish publish, Status status);
    ~OrderCatalogue();
    OrderCatalogue(const OrderCatalogue&) = delete;
    OrderCatalogue& operator=(const OrderCatalogue&) = delete;

    void start();
    void stop();
    // Any thread: a checked request; answered in turn (the most waiting: 256, the station asks
    // again).
    void add(ImageRequest request);
    // Publish the catalogue again now (the broker was reached again).
    void republish();

  private:
    void nudge();
    void run();
    void serve(PgConnection& connection);
    void publish_catalogue(PgConnection& connection);
    void answer(PgConnection& connection, const ImageRequest& request);

    const std::string _uri;
    const std::string _server;
    const Publish _publish;
    const Status _status;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<ImageRequest> _requests;
    bool _stopping = false;
    bool _republish = true;
    int _wake_fd = -1;  // an eventfd: wakes the wait on the database's notifications
    std::thread _thread;
};

}  // namespace qn708::line
