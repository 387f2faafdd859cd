// The page's files, served from the program on the page's private origin.
#include <shlwapi.h>

#include "shell/webview2/window_impl.h"

namespace bv {

std::optional<std::string> pagePath(const std::string& uri) {
  std::string origin = kPageOrigin;
  if (uri.compare(0, origin.size(), origin) != 0) return std::nullopt;
  std::string rest = uri.substr(origin.size());
  if (rest.empty()) return "/";
  if (rest[0] != '/') return std::nullopt;  // e.g. "https://uploader.brimvale.invalid.evil"
  return rest.substr(0, rest.find_first_of("?#"));
}

HRESULT WebView2Window::Impl::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> req;
  CoString uri;
  HRESULT hr = args->get_Request(&req);
  if (SUCCEEDED(hr) && !req) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = req->get_Uri(&uri.p);
  if (FAILED(hr)) return hr;
  std::optional<std::string> path = pagePath(uri.utf8());
  std::optional<PageAsset> asset = path ? opt.asset(*path) : std::nullopt;
  std::string body = asset ? asset->body : std::string();
  // The stream's one reference goes to the ComPtr as it is (mingw's Attach would add one).
  ComPtr<IStream> stream;
  *stream.ReleaseAndGetAddressOf() =
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), UINT(body.size()));
  if (!stream) return E_OUTOFMEMORY;
  std::wstring headers =
      asset ? wide("Content-Type: " + asset->contentType + "\r\nCache-Control: no-store")
            : L"Content-Type: text/plain";
  ComPtr<ICoreWebView2WebResourceResponse> resp;
  hr = env->CreateWebResourceResponse(stream.Get(), asset ? 200 : 404, asset ? L"OK" : L"Not Found",
                                      headers.c_str(), &resp);
  if (SUCCEEDED(hr)) hr = args->put_Response(resp.Get());
  return hr;
}

}  // namespace bv
