/*
 * Builds the studio's outbound addresses from the settings' website, web studio and support
 * values, adding the locale's path or query. fixedLinkUrl maps the page's link names onto these
 * builders, so every fixed link goes through websiteUrl, webStudioUrl, supportMailUrl or
 * webViewRuntimeDownloadUrl.
 */
#include "studio/shell/desktop_links.h"

#include "studio/settings/studio_settings.h"

namespace veltrano::studio {

std::string websiteUrl(DesktopLocale locale, const std::string& path) {
  const std::string site = studioSettings().websiteUrl;
  // With site "S" and path "terms", English gives "S/terms" and Chinese gives "S/zh/terms". With
  // no path, English gets a trailing slash ("S/") and Chinese does not ("S/zh").
  const std::string base = locale == DesktopLocale::zh ? site + "/zh" : site;
  if (!path.empty()) return base + "/" + path;
  return locale == DesktopLocale::en ? base + "/" : base;
}

std::string webStudioUrl(DesktopLocale locale) {
  return studioSettings().webStudioUrl +
         (locale == DesktopLocale::zh ? "/?lang=zh" : "/?lang=en");
}

std::string websiteDomain() {
  const std::string website = studioSettings().websiteUrl;
  std::string_view address = website;
  const auto scheme = address.find("://");
  if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  // A user part ("user@host") is not the domain.
  const auto at = address.rfind('@');
  if (at != std::string_view::npos) address.remove_prefix(at + 1);
  // An address starting with '[' keeps everything after the user part, colons included.
  if (!address.empty() && address.front() != '[') address = address.substr(0, address.find(':'));
  return std::string(address);
}

std::string supportMailUrl() { return "mailto:" + studioSettings().supportEmail; }

std::string webViewRuntimeDownloadUrl() {
#ifdef _WIN32
  return "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
#else
  // Linux has no runtime installer to point at: the web view comes with the program's
  // packages, and the download page says which.
  return studioSettings().websiteUrl + "/download";
#endif
}

std::optional<std::string> fixedLinkUrl(std::string_view name, DesktopLocale locale) {
  if (name == "website") return websiteUrl(locale);
  if (name == "webStudio") return webStudioUrl(locale);
  if (name == "features" || name == "download" || name == "terms" || name == "privacy") {
    return websiteUrl(locale, std::string(name));
  }
  if (name == "support") return supportMailUrl();
  if (name == "installWebview") return webViewRuntimeDownloadUrl();
  return std::nullopt;
}

}  // namespace veltrano::studio
