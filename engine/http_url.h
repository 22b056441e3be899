#pragma once

#include <string>
#include <string_view>

// The request URL of a URL given by the manifest setting or the manifest: used
// as it stands, escapes and all. Only bytes that can never stand raw in a URL
// (controls, space, non-ASCII, "<>\^`{|}) are percent-encoded after the
// authority, so a URL that is valid reaches the server unchanged.
std::string RequestUrl(std::u16string_view url);

// The URL of a client file: the base URL as RequestUrl gives it, followed by
// the name with its backslashes turned into slashes and percent-encoded as a
// path, so that '%', '?' and '#' in a name stay part of the path.
std::string FileUrl(std::u16string_view baseUrl, const std::u16string& name);

// Whether a manifest's base URL can begin every file's URL: no '#' (it would
// end the path) and every '%' followed by two hex digits.
bool IsUsableBaseUrl(std::u16string_view baseUrl);

// The address of a manifest's detached signature: ".sig" appended to the path,
// before any query or fragment (Current.txt?v=2 gives Current.txt.sig?v=2).
std::u16string SignatureUrl(std::u16string_view manifestUrl);
