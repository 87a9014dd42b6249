/*
 * Finds an embedded file by comparing the request path with each asset's whole path in turn, so
 * the match is exact and case-sensitive.
 */
#include "line/web/http/web_assets.hpp"

#include <span>

namespace qn708::line::web {

// Generated from assets/ (embed_assets.cmake).
std::span<const WebAsset> embedded_web_assets();

const WebAsset* find_web_asset(std::string_view path) {
    if (path == "/")
        path = "/index.html";
    for (const WebAsset& asset : embedded_web_assets()) {
        if (asset.path == path)
            return &asset;
    }
    return nullptr;
}

}  // namespace qn708::line::web
