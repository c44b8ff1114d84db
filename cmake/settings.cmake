# Deployment settings, compiled into one generated header (kuvo/settings.h).
set(KUVO_API_HOST "api.kuvo.run" CACHE STRING "Authority of the desktop API (host, or host:port for a loopback deployment)")
set(KUVO_SUBSCRIPTION_HOST "sub.kuvo.run" CACHE STRING "Authority of the subscription server")
set(KUVO_WEBSITE_URL "https://kuvo.run" CACHE STRING "Base URL of the website and the release manifest")
set(KUVO_SUPPORT_EMAIL "support@kuvo.run" CACHE STRING "Support e-mail address shown to users")
set(KUVO_DOH_SERVER_NAME "cloudflare-dns.com" CACHE STRING "TLS server name of the DNS-over-HTTPS resolver at 1.1.1.1")
set(KUVO_VERSION "0.1.15+16" CACHE STRING "Client version")

# The release channel this build reads: its manifest, platform name and download file.
if(WIN32)
  set(KUVO_UPDATE_OS "windows" CACHE STRING "Operating system of the update channel (windows or linux)")
  set(KUVO_UPDATE_PACKAGE_SUFFIX "-windows-x64-setup.exe" CACHE STRING "End of the release package's file name")
else()
  set(KUVO_UPDATE_OS "linux" CACHE STRING "Operating system of the update channel (windows or linux)")
  set(KUVO_UPDATE_PACKAGE_SUFFIX "-linux-x64.tar.gz" CACHE STRING "End of the release package's file name")
endif()
set_property(CACHE KUVO_UPDATE_OS PROPERTY STRINGS windows linux)

if(KUVO_DEV_OVERRIDES)
  set(KUVO_DEV_OVERRIDES_VALUE true)
else()
  set(KUVO_DEV_OVERRIDES_VALUE false)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${CMAKE_BINARY_DIR}/generated/kuvo/settings.h @ONLY)
add_library(kuvo_settings INTERFACE)
add_library(kuvo::settings ALIAS kuvo_settings)
target_include_directories(kuvo_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
