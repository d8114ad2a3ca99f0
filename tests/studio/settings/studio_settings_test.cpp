/*
 * Checks that studioSettings() equals defaultStudioSettings() when none of the four environment
 * variables is set, and that setting one variable changes only its own field. The fixture unsets
 * all four variables before and after each test, so no case leaks into the next. The expected
 * values show that trailing slashes are dropped from URL overrides and that an empty value falls
 * back to the default.
 */
#include "studio/settings/studio_settings.h"
#include "tests/studio/posix_shims.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace veltrano::studio {
namespace {

// The variables the fixture clears; each one drives exactly one StudioSettings field in the
// override cases below.
const char* const kVariables[] = {"VELTRANO_WEB_STUDIO_URL", "VELTRANO_WEBSITE_URL",
                                  "VELTRANO_DOWNLOAD_BASE_URL", "VELTRANO_SUPPORT_EMAIL"};

class StudioSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { clearAll(); }
  void TearDown() override { clearAll(); }
  static void clearAll() {
    for (const char* name : kVariables) {
      unsetenv(name);
    }
  }
};

TEST_F(StudioSettingsTest, WithoutOverridesTheShippedValuesApply) {
  const StudioSettings settings = studioSettings();
  const StudioSettings defaults = defaultStudioSettings();
  EXPECT_EQ(settings.webStudioUrl, defaults.webStudioUrl);
  EXPECT_EQ(settings.websiteUrl, defaults.websiteUrl);
  EXPECT_EQ(settings.downloadBaseUrl, defaults.downloadBaseUrl);
  EXPECT_EQ(settings.supportEmail, defaults.supportEmail);
  // Both sites are secure addresses, and callers append paths to them.
  for (const std::string& url :
       {defaults.webStudioUrl, defaults.websiteUrl, defaults.downloadBaseUrl}) {
    // rfind with start position 0 can only match at index 0, so this is a prefix test; with no
    // trailing slash, appending a path that begins with "/" gives a single separator.
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_NE(url.back(), '/') << url;
  }
}

struct OverrideCase {
  const char* variable;
  const char* value;
  // A pointer to member, so one parameterised test can read and compare whichever field a case
  // targets.
  std::string StudioSettings::*field;
  const char* expected;
};

class StudioSettingsOverrideTest : public StudioSettingsTest,
                                   public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(StudioSettingsOverrideTest, AnEnvironmentVariableReplacesItsDefaultOnly) {
  const OverrideCase& c = GetParam();
  setenv(c.variable, c.value, 1);
  const StudioSettings settings = studioSettings();
  const StudioSettings defaults = defaultStudioSettings();
  EXPECT_EQ(settings.*c.field, c.expected);
  for (auto field : {&StudioSettings::webStudioUrl, &StudioSettings::websiteUrl,
                     &StudioSettings::downloadBaseUrl, &StudioSettings::supportEmail}) {
    // Every field other than the overridden one must still equal its default.
    if (field != c.field) {
      EXPECT_EQ(settings.*field, defaults.*field);
    }
  }
}

// The first and third cases expect every trailing slash stripped, two of them in the third; the
// email override is kept exactly as given.
INSTANTIATE_TEST_SUITE_P(
    Variables, StudioSettingsOverrideTest,
    ::testing::Values(OverrideCase{"VELTRANO_WEB_STUDIO_URL", "http://127.0.0.1:9/",
                                   &StudioSettings::webStudioUrl, "http://127.0.0.1:9"},
                      OverrideCase{"VELTRANO_WEBSITE_URL", "http://site.test",
                                   &StudioSettings::websiteUrl, "http://site.test"},
                      OverrideCase{"VELTRANO_DOWNLOAD_BASE_URL", "http://127.0.0.1:8/dl//",
                                   &StudioSettings::downloadBaseUrl, "http://127.0.0.1:8/dl"},
                      OverrideCase{"VELTRANO_SUPPORT_EMAIL", "help@example.test",
                                   &StudioSettings::supportEmail, "help@example.test"},
                      // An empty variable counts as unset.
                      OverrideCase{"VELTRANO_WEB_STUDIO_URL", "", &StudioSettings::webStudioUrl,
                                   "https://studio.veltrano.app"}));

}  // namespace
}  // namespace veltrano::studio
