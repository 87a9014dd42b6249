#pragma once

#include <string_view>

namespace qn708::line::web {

// One of the page's files, built into the program (assets/, turned into a source file at
// build time): the page never loads anything from elsewhere.
struct WebAsset {
    std::string_view path;  // "/app.js"
    std::string_view content_type;
    std::string_view data;
};

// The asset served at `path` ("/" is index.html); nullptr for none.
const WebAsset* find_web_asset(std::string_view path);

}  // namespace qn708::line::web
