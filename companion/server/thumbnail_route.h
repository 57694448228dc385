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
//   ParseThumbnailQuery("output=program&width=500")  -> "Thumbnails come 320 or 640 pixels wide"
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

// The picture the query names, or the message of a 400 answer.
std::variant<ThumbnailQuery, std::string> ParseThumbnailQuery(std::string_view query);

// The answer for a picture: 200 with the JPEG, or 304 when the request's
// If-None-Match names its tag; 404 when OBS has no such picture to give,
// 503 when there is none yet.
Response ThumbnailResponse(const Request& request, const ThumbnailAnswer& answer);

boost::asio::awaitable<Response> HandleThumbnail(std::shared_ptr<ThumbnailService> service,
                                                 const Incoming& in, std::string_view query);

}  // namespace nuvra::server
