/*
 * Turns a decoded request path into a redirect, a file's bytes, a folder listing or a plain-text
 * error. ServeStatic first settles the redirects that need no lookup, then normalizes and checks
 * the name, tries a folder's index page and only then opens the name itself. One Response is moved
 * along the chosen path, so headers set early reach whichever helper finishes it. File bytes go
 * through ServeContent, which handles conditions and ranges; a listing compares If-Modified-Since
 * itself.
 */
#include "companion/server/static_files.h"

#include "companion/server/serve_content.h"
#include "companion/server/url_path.h"

namespace nuvra::server {
namespace {

// The caller escapes `location`; the query is appended as it came. "/panel/js/" with "v=2" gives
// "/panel/js/?v=2".
Response Redirect(Response response, http::status status, std::string location,
                  std::string_view query) {
  if (!query.empty()) {
    location += '?';
    location += query;
  }
  response.result(status);
  response.set(http::field::location, location);
  response.body().clear();
  response.prepare_payload();
  return response;
}

// The error only selects a status and a fixed message; its own text does not reach the client.
Response ErrorFor(Response response, const Error& error) {
  if (error.Is(std::errc::no_such_file_or_directory)) {
    return FileServerError(std::move(response), http::status::not_found, "404 page not found");
  }
  if (error.Is(std::errc::permission_denied) || error.Is(std::errc::operation_not_permitted)) {
    return FileServerError(std::move(response), http::status::forbidden, "403 Forbidden");
  }
  return FileServerError(std::move(response), http::status::internal_server_error,
                         "500 Internal Server Error");
}

std::string EscapeHTML(std::string_view text) {
  // One pass over the input, so an ampersand written by a replacement is not escaped again.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Response FolderListing(const Request& request, Response response, const WebTree& tree,
                       std::string_view name, std::optional<std::time_t> modified) {
  Result<std::vector<WebEntry>> entries = tree.List(name);
  if (!entries) return ErrorFor(std::move(response), entries.error());
  if (modified && *modified > 0) {
    const std::optional<std::time_t> since = ParseHTTPDate(request[http::field::if_modified_since]);
    // An equal time counts as unchanged. The entries are read before this, so a folder that cannot
    // be listed answers its error, not 304.
    if (since && *modified <= *since &&
        (request.method() == http::verb::get || request.method() == http::verb::head)) {
      response.result(http::status::not_modified);
      return response;
    }
    response.set(http::field::last_modified, FormatHTTPDate(*modified));
  }
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const WebEntry& entry : *entries) {
    std::string shown = entry.name + (entry.isFolder ? "/" : "");
    // A name with a colon would read as a URL scheme without the "./".
    std::string href = EscapePath(shown);
    if (shown.find(':') != std::string::npos) href = "./" + href;
    // The href is a URL inside an attribute and needs both escapings; the visible text needs only
    // the HTML one.
    body += "<a href=\"" + EscapeHTML(href) + "\">" + EscapeHTML(shown) + "</a>\n";
  }
  body += "</pre>\n";
  response.result(http::status::ok);
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the assignment.
  response.prepare_payload();
  return response;
}

FileReply ServeNode(const Request& request, Response response, std::string_view name,
                    WebNode& node) {
  // Moves the bytes out of `node`, which must not be served again. A node without a source has its
  // content string wrapped as one.
  FileContent content{node.source ? std::move(node.source) : OwnedBytes(std::move(node.content)),
                      node.modified, node.etag, std::move(node.gzipped), node.gzipEtag};
  return ServeContent(request, std::move(response), name, std::move(content));
}

}  // namespace

FileReply ServeStatic(const WebTree& tree, const Request& request, std::string_view path,
                      std::string_view query) {
  Response response(http::status::ok, request.version());
  if (path == "/") return Redirect(std::move(response), http::status::found, "/panel/", {});
  response.set(http::field::cache_control, "no-cache");
  if (path.ends_with("/index.html")) {
    return Redirect(std::move(response), http::status::moved_permanently, "./", query);
  }
  const std::string cleaned = CleanPath(path);
  // Tree names have no leading slash, and the root is the empty name. This is a view into
  // `cleaned`, which has to outlive it.
  const std::string_view name = std::string_view(cleaned).substr(1);
  if (!IsValidTreeName(name)) {
    return FileServerError(std::move(response), http::status::not_found, "404 page not found");
  }
  // Read from the path as it came, because normalizing drops the trailing slash.
  const bool slash = path.ends_with('/');
  const std::string indexName = name.empty() ? "index.html" : std::string(name) + "/index.html";
  // A folder's page is asked for far more often than its listing: trying
  // the page first spares opening the folder itself.
  if (slash) {
    Result<WebNode> index = tree.Open(indexName);
    // Any failure to open the page, not just a missing one, falls through to the name itself.
    if (index && !index->isFolder)
      return ServeNode(request, std::move(response), indexName, *index);
  }
  Result<WebNode> node = tree.Open(name);
  if (!node) return ErrorFor(std::move(response), node.error());

  if (node->isFolder && !slash) {
    return Redirect(std::move(response), http::status::moved_permanently,
                    EscapePath(std::string(path) + "/"), query);
  }
  if (!node->isFolder && slash) {
    return Redirect(std::move(response), http::status::moved_permanently, EscapePath(cleaned),
                    query);
  }
  // A folder here has no page of its own, or it would have been served above.
  if (node->isFolder)
    return FolderListing(request, std::move(response), tree, name, node->modified);
  return ServeNode(request, std::move(response), name, *node);
}

}  // namespace nuvra::server
