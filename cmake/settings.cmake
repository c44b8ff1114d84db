# Deployment settings, compiled into one generated header (kuvo/settings.h).
set(KUVO_API_HOST "api.kuvo.run" CACHE STRING "Authority of the desktop API (host, or host:port for a loopback deployment)")
set(KUVO_SUBSCRIPTION_HOST "sub.kuvo.run" CACHE STRING "Authority of the subscription server")
set(KUVO_WEBSITE_URL "https://kuvo.run" CACHE STRING "Base URL of the website and the release manifest")
set(KUVO_SUPPORT_EMAIL "support@kuvo.run" CACHE STRING "Support e-mail address shown to users")
set(KUVO_DOH_SERVER_NAME "cloudflare-dns.com" CACHE STRING "TLS server name of the DNS-over-HTTPS resolver at 1.1.1.1")
set(KUVO_VERSION "0.1.15+16" CACHE STRING "Client version")

if(KUVO_DEV_OVERRIDES)
  set(KUVO_DEV_OVERRIDES_VALUE true)
else()
  set(KUVO_DEV_OVERRIDES_VALUE false)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${CMAKE_BINARY_DIR}/generated/kuvo/settings.h @ONLY)
add_library(kuvo_settings INTERFACE)
add_library(kuvo::settings ALIAS kuvo_settings)
target_include_directories(kuvo_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
