#pragma once

#include <memory>

#include "line/server/line_database.hpp"
#include "line/web/line_web_server.hpp"
#include "web_test_support.hpp"

namespace qn708::line::web::testing {

// The page's server on a free port over a TestPostgres with the line server's schema, for the
// tests that read the page's answers against rows they put in.
struct PageBed {
    TestPostgres db;
    LineDatabase database{db.conninfo()};  // the server's schema
    LiveLine live;
    std::unique_ptr<LineWebServer> server = [this] {
        LineWebOptions options;
        options.port = 0;
        options.database = db.conninfo();
        return std::make_unique<LineWebServer>(live, options);
    }();
};

}  // namespace qn708::line::web::testing
