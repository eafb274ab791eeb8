# The process tests start the fake core (tests/fixtures), found as "bin/orvane_core" beside platform_tests;
# they read its records with nlohmann::json.
list(APPEND PLATFORM_TEST_DEPENDS fake_core)
list(APPEND PLATFORM_TEST_LIBS nlohmann_json::nlohmann_json)
