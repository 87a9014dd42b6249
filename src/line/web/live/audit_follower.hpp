#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// The newest row of the line's audit trail, followed for the pages open: read when its
// connection is made (again) and whenever any process adds a row (LISTEN on kAuditChannel),
// on a thread and a database connection of its own, so a page learns of an act at once
// whichever server or command wrote it.
namespace qn708::line::web {

class AuditFollower {
  public:
    // `newest`: called on the follower's thread with the trail's highest row id (0 while it
    // is empty), each time it may have grown. `fault`: why the trail is not followed now (the
    // database away, the page's role missing), said once until it changes; it is tried again
    // every few seconds.
    AuditFollower(std::string conninfo, std::function<void(std::int64_t)> newest,
                  std::function<void(const std::string&)> fault);
    // Stops following and joins.
    ~AuditFollower();
    AuditFollower(const AuditFollower&) = delete;
    AuditFollower& operator=(const AuditFollower&) = delete;

  private:
    void run();
    void follow();
    bool stopping();
    void say_fault(const std::string& fault);

    const std::string _conninfo;
    const std::function<void(std::int64_t)> _newest;
    const std::function<void(const std::string&)> _fault;
    std::string _last_fault;
    int _wake_fd = -1;  // an eventfd: wakes the wait on the database's notifications
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    std::thread _thread;
};

}  // namespace qn708::line::web
