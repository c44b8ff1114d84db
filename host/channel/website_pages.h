#pragma once

#include <optional>
#include <string>
#include <string_view>

// The website pages the UI module may open through the host.
namespace kuvo::channel {

// One of "/", "/dashboard", "/download", "/dashboard/service", "/dashboard/billing",
// "/privacy", "/terms", "/refund" — compared exactly, so no other case, trailing slash, query
// or fragment gets through.
[[nodiscard]] bool isWebsitePage(std::string_view path);

// baseUrl followed directly by path (baseUrl has no trailing slash); nullopt for any other path.
[[nodiscard]] std::optional<std::string> websitePageUrl(std::string_view baseUrl,
                                                        std::string_view path);
// The same on the website base URL of this build.
[[nodiscard]] std::optional<std::string> websitePageUrl(std::string_view path);

}  // namespace kuvo::channel
