// The secret that marks the studio's own page. The web view is handed it in the fragment of
// the page's address, which browsers never send in a request, a Referer or a log; the page
// then names it on every app request. A browser opened on the editor, or any other local
// program, does not have it and cannot use the app's routes.
#pragma once

#include <string>
#include <string_view>

namespace veltrano::studio {

// 128 bits from the operating system's random source, as 32 lower-case hex digits. Raises
// std::runtime_error when the system gives no randomness.
std::string makeAppToken();

// Whether `given` is `expected`, taking the same time wherever the first difference lies, so
// that timing replies tells nothing about how much of a guess was right. The length of a
// token is no secret.
bool appTokenMatches(std::string_view given, std::string_view expected);

}  // namespace veltrano::studio
