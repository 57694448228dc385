// "/api/thumbnail": the shared screenshot cache's pictures for pages, at a
// few fixed widths, revalidated by a strong ETag. No password is asked for:
// it answers this computer, and another device while OBS has let it in
// through the relay (and for a short while after), which is how every page
// that loads these pictures reaches OBS.
//
//   /api/thumbnail?scene=Camera&width=320             a scene tile
//   /api/thumbnail?output=program&width=640           the program monitor
//   /api/thumbnail?output=program&width=640&for=phone the phone's on-air picture
//
//   ParseThumbnailQuery("scene=Two+Shot&width=320")  -> {Scene "Two Shot" 320, Panel}
//   ParseThumbnailQuery("output=program&width=500")  -> 400 "Thumbnails come 320 or 640 pixels
//   wide" ParseThumbnailQuery("scene=A%00x&width=320")     -> 400 "Scene names hold no control
//   characters"
//
// A scene name reaches OBS only when it is at most kMaxSceneName bytes of
// UTF-8 without control characters: OBS ends the shared session on invalid
// UTF-8, and stops a name at its first NUL, so that "A\0x" would be a new
// picture of scene "A" for every x.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "companion/server/http.h"
#include "companion/server/thumbnail_service.h"

namespace nuvra::server {

struct ThumbnailQuery {
  PictureKey key;
  Viewer viewer = Viewer::Panel;
};

// Why a query names no picture: 400, or 414 for a name too long.
struct ThumbnailRefusal {
  http::status status = http::status::bad_request;
  std::string message;
};

inline constexpr std::size_t kMaxSceneName = 512;

// The picture the query names, or why it names none.
std::variant<ThumbnailQuery, ThumbnailRefusal> ParseThumbnailQuery(std::string_view query);

// The answer for a picture: 200 with the JPEG, or 304 when the request's
// If-None-Match names its tag; 404 when OBS has no such picture to give,
// 503 when there is none yet.
Response ThumbnailResponse(const Request& request, const ThumbnailAnswer& answer);

boost::asio::awaitable<Response> HandleThumbnail(std::shared_ptr<ThumbnailService> service,
                                                 const Incoming& in, std::string_view query);

}  // namespace nuvra::server
