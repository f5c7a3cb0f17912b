# cmake -DMOLVANE_RELEASE_BASE_URL=... -DMOLVANE_RELEASE_PUBLIC_KEY=... -P check-release-settings.cmake
# Exits non-zero with the configure-time message when a setting would be refused.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseSettingsChecks.cmake)
molvane_check_release_base_url("${MOLVANE_RELEASE_BASE_URL}")
molvane_check_release_public_key("${MOLVANE_RELEASE_PUBLIC_KEY}")
