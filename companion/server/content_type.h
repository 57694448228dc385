// The Content-Type of a served file: from its extension when the companion
// knows it, otherwise detected from its first bytes.
#pragma once

#include <string>
#include <string_view>

namespace nuvra::server {

// Empty for an extension the companion does not know. Case-insensitive.
std::string_view TypeByExtension(std::string_view fileName);

// Recognises common markup, image, font and archive signatures; any other
// content without binary bytes is "text/plain; charset=utf-8", the rest
// "application/octet-stream". Looks at no more than the first 512 bytes.
std::string_view DetectContentType(std::string_view content);

}  // namespace nuvra::server
