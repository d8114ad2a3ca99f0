/*
 * Builds the settings from the shipped defaults and lets non-empty environment variables replace
 * them one by one, trimming final slashes from the addresses but not from the mail address.
 */
#include "studio/settings/studio_settings.h"

#include <cstdlib>

namespace veltrano::studio {

namespace {

std::string withoutFinalSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

void overrideFromEnvironment(std::string& value, const char* name, bool isAddress) {
  const char* text = std::getenv(name);
  // An unset variable and one set to an empty string are both ignored, leaving the default.
  if (text == nullptr || *text == '\0') {
    return;
  }
  value = isAddress ? withoutFinalSlashes(text) : std::string(text);
}

}  // namespace

StudioSettings defaultStudioSettings() {
  return StudioSettings{
      .webStudioUrl = "https://studio.veltrano.app",
      .websiteUrl = "https://veltrano.app",
      .downloadBaseUrl = "https://download.veltrano.app",
      .supportEmail = "support@veltrano.app",
  };
}

StudioSettings studioSettings() {
  StudioSettings settings = defaultStudioSettings();
  overrideFromEnvironment(settings.webStudioUrl, "VELTRANO_WEB_STUDIO_URL", true);
  overrideFromEnvironment(settings.websiteUrl, "VELTRANO_WEBSITE_URL", true);
  overrideFromEnvironment(settings.downloadBaseUrl, "VELTRANO_DOWNLOAD_BASE_URL", true);
  overrideFromEnvironment(settings.supportEmail, "VELTRANO_SUPPORT_EMAIL", false);
  return settings;
}

}  // namespace veltrano::studio
