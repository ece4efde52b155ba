# Build-time settings, compiled into the settings unit (src/version/build_settings.h is generated).
# The defaults are the release values; a build whose version is "dev" also accepts the
# ZORVIN_VYX_INTERNAL_* environment overrides of the built-in service addresses (see README).
set(VYX_VERSION "dev" CACHE STRING "Tool version: dev, or a calendar version such as 2024.05.23")
set(VYX_BUILD_KIND "Prod" CACHE STRING "Build type: Prod, Staging or Local")
set(VYX_CONTROL_PLANE_HOST "https://data.zorvin.io" CACHE STRING "Default control-plane base URL")
set(VYX_CONSOLE_HOST "https://console.zorvin.io" CACHE STRING "Default web console base URL")
set(VYX_OAUTH_HOST "https://oauth.zorvin.io" CACHE STRING "Default OAuth server base URL")
set(VYX_OAUTH_CLIENT_ID "vyx-cli" CACHE STRING "OAuth client identifier")
set(VYX_CONNECTOR_DEFINITION_BUCKET "zorvin-connector-definitions" CACHE STRING "Connector definition store name")
set(VYX_INDEX_BRANCH_REF "master" CACHE STRING "Branch of the plugin index repository")
set(VYX_CRASH_REPORT_URL "https://crash.zorvin.io/api/1/store/" CACHE STRING "Crash-report ingestion address")
set(VYX_TELEMETRY_URL "https://telemetry.zorvin.io/v1/http" CACHE STRING "Telemetry endpoint")
set(VYX_PLUGIN_INDEX_URL "https://git.zorvin.io/vyx-plugin-index.git" CACHE STRING "Plugin index repository")
set(VYX_CONNECTOR_PACKAGE_STORE_URL "https://storage.zorvin.io" CACHE STRING "Connector package store base URL")
set(VYX_RELEASE_STORE_URL "https://releases.zorvin.io/vyx" CACHE STRING "Release store base URL")
set(VYX_TELEMETRY_DOCS_URL "https://zorvin.io/docs/vyx/telemetry" CACHE STRING "Telemetry documentation page")
# A hub connector package is refused when it unpacks to more than this many bytes. A connector's
# build context is uploaded compressed and must stay under 5,000,000 bytes, so a package that can
# be built holds some tens of MB of files at most; 256 MiB leaves room for files the upload leaves
# out (tests, fixtures) while bounding the disk and time a hostile package can take.
set(VYX_HUB_PACKAGE_MAX_UNPACKED_SIZE "268435456" CACHE STRING "Largest unpacked size of a hub connector package, in bytes")
if(NOT VYX_HUB_PACKAGE_MAX_UNPACKED_SIZE MATCHES "^[1-9][0-9]*$" OR VYX_HUB_PACKAGE_MAX_UNPACKED_SIZE GREATER 1099511627776)
  message(FATAL_ERROR "VYX_HUB_PACKAGE_MAX_UNPACKED_SIZE must be a whole number of bytes from 1 to 1 TiB")
endif()

configure_file(${PROJECT_SOURCE_DIR}/src/version/build_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/version/build_settings.h @ONLY)
