#pragma once

#include <boost/beast/http.hpp>

namespace qn708::line::web {

// The page takes no request body: a request is its header.
using Request = boost::beast::http::request<boost::beast::http::empty_body>;

}  // namespace qn708::line::web
