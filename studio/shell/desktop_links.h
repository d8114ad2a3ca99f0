// The addresses the studio's links lead to, resolved in the module so the page only ever
// names a link, never an address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "studio/shell/desktop_copy.h"

namespace veltrano::studio {

// The product website in the page's language: "<site>/" in English, "<site>/zh" in Chinese,
// and "<base>/<path>" for a page under it.
std::string websiteUrl(DesktopLocale locale, const std::string& path = {});
// The online web studio with the page's language.
std::string webStudioUrl(DesktopLocale locale);
// The website's host name as the About pane shows it ("veltrano.app"): the website address
// without its scheme, port or path.
std::string websiteDomain();
// "mailto:" and the support address.
std::string supportMailUrl();
// The address of the web view runtime's download page, shown when the view cannot start.
std::string webViewRuntimeDownloadUrl();

// The fixed links by the names the page uses: "website", "webStudio", "features",
// "download", "terms", "privacy", "support", "installWebview". Nothing for any other name
// (the links that depend on the state, such as an update's download, are the state's).
std::optional<std::string> fixedLinkUrl(std::string_view name, DesktopLocale locale);

}  // namespace veltrano::studio
