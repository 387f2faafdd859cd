// The page's messages to the host (calls, the drag, drops) and the host's to the page.
#include "shell/webview2/window_impl.h"

namespace bv {

// Calls leave the UI thread here and are answered later, while a drop is read at once because its
// files hang on args.
void WebView2Window::Impl::received(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source, json;
  // Only the page itself may speak to the host.
  if (FAILED(args->get_Source(&source.p)) || !pagePath(source.utf8())) return;
  if (FAILED(args->get_WebMessageAsJson(&json.p))) return;
  PageMessage m = parsePageMessage(json.utf8());
  switch (m.kind) {
    case PageMessage::Kind::Call:
    case PageMessage::Kind::BadCall:
      // The task holds its own copy of m, since this method may return before it runs. The reply
      // goes back through posted because the view belongs to the UI thread.
      calls.spawn([this, m] {
        std::string reply = answerCall(m, opt.call);
        std::lock_guard lk(mu);
        posted.push_back([this, reply] { postJSON(reply); });
        PostMessageW(hwnd, kRunPosted, 0, 0);
      });
      break;
    case PageMessage::Kind::Drag: PostMessageW(hwnd, kStartDrag, 0, 0); break;
    case PageMessage::Kind::Drop: droppedFiles(args); break;
    case PageMessage::Kind::Unknown: break;
  }
}

void WebView2Window::Impl::droppedFiles(ICoreWebView2WebMessageReceivedEventArgs* args) {
  ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> a2;
  ComPtr<ICoreWebView2ObjectCollectionView> objects;
  UINT32 n = 0;
  // The dropped files come as extra objects on a newer version of the args interface; a runtime
  // without it yields no paths.
  if (FAILED(args->QueryInterface(IID_ICoreWebView2WebMessageReceivedEventArgs2,
                                  reinterpret_cast<void**>(a2.GetAddressOf()))) ||
      FAILED(a2->get_AdditionalObjects(&objects)) || FAILED(objects->get_Count(&n))) {
    return;
  }
  std::vector<std::string> paths;
  for (UINT32 i = 0; i < n; i++) {
    ComPtr<IUnknown> obj;
    ComPtr<ICoreWebView2File> file;
    CoString path;
    // An object that is not a file or gives no path is skipped, so paths can be shorter than n.
    if (SUCCEEDED(objects->GetValueAtIndex(i, &obj)) &&
        SUCCEEDED(obj->QueryInterface(IID_ICoreWebView2File,
                                      reinterpret_cast<void**>(file.GetAddressOf()))) &&
        SUCCEEDED(file->get_Path(&path.p))) {
      paths.push_back(path.utf8());
    }
  }
  if (!paths.empty() && opt.dropped) opt.dropped(std::move(paths));
}

void WebView2Window::Impl::postJSON(const std::string& json) {
  // PostWebMessageAsJson takes JSON text, so the page receives a parsed value and not a string.
  if (view) view->PostWebMessageAsJson(wide(json).c_str());
}

void WebView2Window::post(std::function<void()> fn) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->posted.push_back(std::move(fn));
  }
  // Sent once the function is queued and mu is free, so runPosted finds it without waiting for
  // this thread.
  PostMessageW(hwnd_, kRunPosted, 0, 0);
}

void WebView2Window::emitEvent(const std::string& name, const nlohmann::json& value) {
  // The text is formed on the caller's thread, so value need not live until the UI thread runs the
  // function.
  std::string text = eventMessage(name, value);
  post([this, text] { impl_->postJSON(text); });
}

}  // namespace bv
