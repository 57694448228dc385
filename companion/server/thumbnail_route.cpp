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
constexpr const char* kNameTooLongMessage = "Scene names are at most 512 bytes long";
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

// The length of the UTF-8 sequence at the front of `text`, or 0 when it is
// not one (overlong forms and surrogates included); `code` gets its value.
std::size_t Utf8Sequence(std::string_view text, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::optional<ThumbnailRefusal> SceneNameFault(std::string_view name) {
  if (name.size() > kMaxSceneName) {
    return ThumbnailRefusal{http::status::uri_too_long, kNameTooLongMessage};
  }
  while (!name.empty()) {
    char32_t code = 0;
    const std::size_t length = Utf8Sequence(name, code);
    if (length == 0) return ThumbnailRefusal{http::status::bad_request, "Scene names are UTF-8"};
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
      return ThumbnailRefusal{http::status::bad_request, "Scene names hold no control characters"};
    }
    name.remove_prefix(length);
  }
  return std::nullopt;
}

}  // namespace

std::variant<ThumbnailQuery, ThumbnailRefusal> ParseThumbnailQuery(std::string_view query) {
  const auto refuse = [](std::string_view message) {
    return ThumbnailRefusal{http::status::bad_request, std::string(message)};
  };
  std::optional<std::string> scene, output, width, viewer;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view raw =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::optional<std::string>* slot = name == "scene"    ? &scene
                                       : name == "output" ? &output
                                       : name == "width"  ? &width
                                       : name == "for"    ? &viewer
                                                          : nullptr;
    // Members nobody reads are not decoded: a page's own counter costs nothing.
    if (!slot) continue;
    // Each byte of a name is at most three characters of its escape, so a
    // longer value is too long before it is decoded.
    if (raw.size() > 3 * kMaxSceneName) {
      return ThumbnailRefusal{http::status::uri_too_long, std::string(kNameTooLongMessage)};
    }
    *slot = FormDecode(raw);
    if (!*slot) return refuse("Malformed query");
  }
  ThumbnailQuery out;
  if (scene && !output && !scene->empty()) {
    if (auto fault = SceneNameFault(*scene)) return *fault;
    out.key = {PictureOf::Scene, std::move(*scene), 0};
  } else if (output && !scene && (*output == "program" || *output == "preview")) {
    out.key.of = *output == "program" ? PictureOf::Program : PictureOf::Preview;
  } else {
    return refuse("Ask for one scene=NAME or output=program|preview");
  }
  const std::optional<int> pixels = width ? ParseWidth(*width) : std::nullopt;
  if (!pixels) return refuse(kWidthMessage);
  out.key.width = *pixels;
  if (viewer && *viewer != "phone") return refuse("The only viewer named is for=phone");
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
  std::variant<ThumbnailQuery, ThumbnailRefusal> parsed = ParseThumbnailQuery(query);
  if (const auto* refusal = std::get_if<ThumbnailRefusal>(&parsed)) {
    co_return ErrorResponse(refusal->status, refusal->message, in.request.version());
  }
  if (!service) {
    co_return ErrorResponse(http::status::service_unavailable, "No picture from OBS yet",
                            in.request.version());
  }
  const ThumbnailQuery& wanted = std::get<ThumbnailQuery>(parsed);
  // A name OBS does not list is answered here, with nothing kept or queued for it.
  if (wanted.key.of == PictureOf::Scene && service->Unlisted(wanted.key.scene)) {
    co_return ErrorResponse(http::status::not_found, kNoSuchSceneMessage, in.request.version());
  }
  const ThumbnailAnswer answer = co_await service->Ask(wanted.key, wanted.viewer);
  co_return ThumbnailResponse(in.request, answer);
}
#pragma GCC diagnostic pop

}  // namespace nuvra::server
