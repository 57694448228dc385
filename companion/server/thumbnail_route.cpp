#include "companion/server/thumbnail_route.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "companion/server/api.h"
#include "companion/server/connection_table.h"
#include "companion/server/entity_tag.h"
#include "companion/server/url_path.h"

namespace nuvra::server {
namespace {

constexpr std::string_view kWidthMessage = "Thumbnails come 320 or 640 pixels wide";
constexpr std::string_view kNotLoggedInMessage =
    "Pictures are for devices connected to OBS through Nuvra Live";

// The pictures show what OBS shows, screen captures included: on another
// computer only a device that OBS let in through the relay may see them.
// A caller on this computer is let in by its own address and Host alone; a
// page of some other site in the user's browser, rebound to 127.0.0.1,
// must not borrow the panel's login there.
bool MaySeePictures(const Incoming& in) {
  if (ClientAddress(in.peer.address()).is_loopback()) return IsLoopback(in);
  return in.connection && in.connection->CallerLoggedIn();
}

// A form-encoded value: "+" is a space, then percent escapes.
std::optional<std::string> FormDecode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return PercentDecode(spaced);
}

std::optional<int> ParseWidth(std::string_view text) {
  int width = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), width);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!QualityForWidth(width)) return std::nullopt;
  return width;
}

}  // namespace

std::variant<ThumbnailQuery, std::string> ParseThumbnailQuery(std::string_view query) {
  std::optional<std::string> scene, output, width, viewer;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::optional<std::string> value =
        FormDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return std::string("Malformed query");
    if (name == "scene") scene = value;
    if (name == "output") output = value;
    if (name == "width") width = value;
    if (name == "for") viewer = value;
  }
  ThumbnailQuery out;
  if (scene && !output && !scene->empty()) {
    out.key = {PictureOf::Scene, *scene, 0};
  } else if (output && !scene && (*output == "program" || *output == "preview")) {
    out.key.of = *output == "program" ? PictureOf::Program : PictureOf::Preview;
  } else {
    return std::string("Ask for one scene=NAME or output=program|preview");
  }
  const std::optional<int> pixels = width ? ParseWidth(*width) : std::nullopt;
  if (!pixels) return std::string(kWidthMessage);
  out.key.width = *pixels;
  if (viewer && *viewer != "phone") return std::string("The only viewer named is for=phone");
  out.viewer = viewer ? Viewer::Phone : Viewer::Panel;
  return out;
}

Response ThumbnailResponse(const Request& request, const ThumbnailAnswer& answer) {
  if (!answer.picture) {
    return answer.missing
               ? ErrorResponse(http::status::not_found, *answer.missing, request.version())
               : ErrorResponse(http::status::service_unavailable, "No picture from OBS yet",
                               request.version());
  }
  const Picture& picture = *answer.picture;
  const bool unchanged =
      TagListMatches(request[http::field::if_none_match], picture.etag, TagComparison::Weak);
  Response response(unchanged ? http::status::not_modified : http::status::ok, request.version());
  response.set(http::field::etag, picture.etag);
  response.set(http::field::cache_control, "no-cache");
  if (!unchanged) {
    response.set(http::field::content_type, "image/jpeg");
    response.body() = picture.jpeg;
  }
  response.prepare_payload();
  return response;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<Response> HandleThumbnail(std::shared_ptr<ThumbnailService> service,
                                                 const Incoming& in, std::string_view query) {
  if (!MaySeePictures(in)) {
    co_return ErrorResponse(http::status::forbidden, kNotLoggedInMessage, in.request.version());
  }
  std::variant<ThumbnailQuery, std::string> parsed = ParseThumbnailQuery(query);
  if (const auto* message = std::get_if<std::string>(&parsed)) {
    co_return ErrorResponse(http::status::bad_request, *message, in.request.version());
  }
  if (!service) {
    co_return ErrorResponse(http::status::service_unavailable, "No picture from OBS yet",
                            in.request.version());
  }
  const ThumbnailQuery& wanted = std::get<ThumbnailQuery>(parsed);
  const ThumbnailAnswer answer = co_await service->Ask(wanted.key, wanted.viewer);
  co_return ThumbnailResponse(in.request, answer);
}
#pragma GCC diagnostic pop

}  // namespace nuvra::server
