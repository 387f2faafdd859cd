// The web view's events, and where each goes: only the page opens inside the window.
#include "shell/webview2/window_impl.h"

namespace bv {

// Unlike the creation handlers, these capture a plain this and do not keep Impl alive, so the
// controller has to be closed before Impl goes; the window's destructor keeps that order.
HRESULT WebView2Window::Impl::addHandlers() {
  // One token serves all registrations and is overwritten by each: no handler is removed singly,
  // they last as long as the view.
  EventRegistrationToken token;
  // WebResourceRequested is raised only for addresses that match a filter, so without this one
  // serve() would never be asked for the page. The pattern covers everything under the origin,
  // "/index.html" included.
  HRESULT hr = view->AddWebResourceRequestedFilter(wide(std::string(kPageOrigin) + "/*").c_str(),
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (SUCCEEDED(hr)) {
    hr = view->add_WebResourceRequested(
        ComCallback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceRequestedEventArgs*>::
            make(IID_ICoreWebView2WebResourceRequestedEventHandler,
                 [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
                   return serve(a);
                 })
                .Get(),
        &token);
  }
  if (SUCCEEDED(hr)) {
    hr = view->add_WebMessageReceived(
        ComCallback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebMessageReceivedEventArgs*>::
            make(IID_ICoreWebView2WebMessageReceivedEventHandler,
                 [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
                   received(a);
                   return S_OK;
                 })
                .Get(),
        &token);
  }
  // Nothing but the page opens inside the window; other addresses go to the browser.
  if (SUCCEEDED(hr)) {
    hr = view->add_NavigationStarting(
        ComCallback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationStartingEventArgs*>::
            make(IID_ICoreWebView2NavigationStartingEventHandler,
                 [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
                   CoString uri;
                   HRESULT r = a->get_Uri(&uri.p);
                   // An address on the page's origin yields a path and goes ahead; one elsewhere
                   // yields none and is cancelled. The browser is asked only after the cancel
                   // succeeded, so an address does not open in both places.
                   if (SUCCEEDED(r) && !pagePath(uri.utf8())) {
                     r = a->put_Cancel(TRUE);
                     if (SUCCEEDED(r) && opt.openExternal) opt.openExternal(uri.utf8());
                   }
                   return r;
                 })
                .Get(),
        &token);
  }
  if (SUCCEEDED(hr)) {
    hr = view->add_NewWindowRequested(
        ComCallback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2NewWindowRequestedEventArgs*>::
            make(IID_ICoreWebView2NewWindowRequestedEventHandler,
                 [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
                   CoString uri;
                   // Marked as handled before the address is read, so that even a failed read
                   // opens no window of the web view's own. pagePath is not consulted here: an
                   // address on the page's origin goes to openExternal too.
                   HRESULT r = a->put_Handled(TRUE);
                   if (SUCCEEDED(r)) r = a->get_Uri(&uri.p);
                   if (SUCCEEDED(r) && opt.openExternal) opt.openExternal(uri.utf8());
                   return r;
                 })
                .Get(),
        &token);
  }
  if (SUCCEEDED(hr)) {
    // This event settles create()'s wait, since firstNavigationDone sets either ready or failure,
    // and the loop there checks both after each message.
    hr = view->add_NavigationCompleted(
        ComCallback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationCompletedEventArgs*>::
            make(IID_ICoreWebView2NavigationCompletedEventHandler,
                 [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) {
                   firstNavigationDone(a);
                   return S_OK;
                 })
                .Get(),
        &token);
  }
  return hr;
}

void WebView2Window::Impl::firstNavigationDone(ICoreWebView2NavigationCompletedEventArgs* args) {
  // The first verdict stands. Later navigations change nothing, and neither does a completion that
  // arrives after the timeout has already set failure.
  if (ready || FAILED(failure)) return;
  BOOL ok = FALSE;
  HRESULT hr = args->get_IsSuccess(&ok);
  // get_IsSuccess can itself succeed while reporting that the page did not load; E_FAIL turns that
  // answer into an error the loop can see.
  if (SUCCEEDED(hr) && !ok) hr = E_FAIL;
  if (FAILED(hr))
    failure = hr;
  else
    ready = true;
}

}  // namespace bv
