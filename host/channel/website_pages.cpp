/*
 * Allows a fixed list of paths and turns an allowed one into a full URL by appending it to a base;
 * anything else gives nullopt.
 */
#include "channel/website_pages.h"

#include <algorithm>
#include <array>

#include "kuvo/settings.h"

namespace kuvo::channel {
namespace {

// The size must match the entries: a spare slot would be an empty view and let "" pass.
constexpr std::array<std::string_view, 8> kWebsitePages = {
    "/",        "/dashboard", "/download", "/dashboard/service", "/dashboard/billing",
    "/privacy", "/terms",     "/refund",
};

}  // namespace

bool isWebsitePage(std::string_view path) {
  return std::find(kWebsitePages.begin(), kWebsitePages.end(), path) != kWebsitePages.end();
}

std::optional<std::string> websitePageUrl(std::string_view baseUrl, std::string_view path) {
  if (!isWebsitePage(path)) return std::nullopt;
  std::string url(baseUrl);
  url += path;
  return url;
}

std::optional<std::string> websitePageUrl(std::string_view path) {
  return websitePageUrl(settings::websiteUrl(), path);
}

}  // namespace kuvo::channel
