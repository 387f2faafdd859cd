/*
 * Implements the getters and setters of the event objects, with three helpers doing most of the
 * work. Each helper checks the thread first, so a stray call is counted in the ledger and leaves
 * the output untouched, and then refuses a null output pointer. What goes out belongs to the
 * caller: strings are fresh copies and interfaces carry an added reference. Setters store the
 * program's answer in the object's public fields, where the getters read it back.
 */
#include "objects.h"

namespace standin {

namespace {

HRESULT giveString(const std::wstring& s, LPWSTR* out) {
  if (!onThread()) return wrongThread();
  if (!out) return E_POINTER;
  *out = coString(s);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A null p is no error: the caller gets S_OK and a null pointer, as from get_Response before a
// response was put.
template <class I>
HRESULT give(const ComPtr<I>& p, I** out) {
  if (!onThread()) return wrongThread();
  if (!out) return E_POINTER;
  *out = p.Get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// T is deduced from both arguments, which must agree exactly, so callers convert first, as with
// UINT32(...) or BOOL(...).
template <class T>
HRESULT giveValue(T v, T* out) {
  if (!onThread()) return wrongThread();
  if (!out) return E_POINTER;
  *out = v;
  return S_OK;
}

}  // namespace

HRESULT File::get_Path(LPWSTR* value) { return giveString(path_, value); }

HRESULT Objects::get_Count(UINT32* value) { return giveValue(UINT32(items_.size()), value); }

HRESULT Objects::GetValueAtIndex(UINT32 index, IUnknown** value) {
  // The range check comes before the thread check, so a bad index from a stray thread is not
  // counted. With two items, index 2 is already refused.
  if (index >= items_.size()) return E_INVALIDARG;
  return give(items_[index], value);
}

HRESULT Request::get_Uri(LPWSTR* value) { return giveString(uri_, value); }
HRESULT Request::get_Method(LPWSTR* value) { return giveString(L"GET", value); }

HRESULT Response::get_StatusCode(int* value) { return giveValue(status, value); }

HRESULT ResourceRequested::get_Request(ICoreWebView2WebResourceRequest** value) {
  return give(request, value);
}
HRESULT ResourceRequested::get_Response(ICoreWebView2WebResourceResponse** value) {
  return give(response, value);
}
HRESULT ResourceRequested::put_Response(ICoreWebView2WebResourceResponse* value) {
  if (!onThread()) return wrongThread();
  response = value;
  return S_OK;
}
HRESULT ResourceRequested::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) {
  return giveValue(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, value);
}

HRESULT NavigationStarting::get_Uri(LPWSTR* value) { return giveString(uri_, value); }
HRESULT NavigationStarting::get_Cancel(BOOL* value) { return giveValue(BOOL(cancel), value); }
HRESULT NavigationStarting::put_Cancel(BOOL value) {
  if (!onThread()) return wrongThread();
  cancel = value != FALSE;
  return S_OK;
}

HRESULT NavigationCompleted::get_IsSuccess(BOOL* value) { return giveValue(BOOL(ok_), value); }
HRESULT NavigationCompleted::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) {
  return giveValue(
      ok_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT,
      value);
}

HRESULT NewWindowRequested::get_Uri(LPWSTR* value) { return giveString(uri_, value); }
HRESULT NewWindowRequested::put_Handled(BOOL value) {
  if (!onThread()) return wrongThread();
  handled = value != FALSE;
  return S_OK;
}
HRESULT NewWindowRequested::get_Handled(BOOL* value) { return giveValue(BOOL(handled), value); }

MessageReceived::MessageReceived(std::wstring source, std::wstring json,
                                 std::vector<std::wstring> files)
    : Com({IID_ICoreWebView2WebMessageReceivedEventArgs,
           IID_ICoreWebView2WebMessageReceivedEventArgs2}),
      source_(std::move(source)),
      json_(std::move(json)) {
  std::vector<ComPtr<IUnknown>> items;
  for (std::wstring& f : files) {
    ComPtr<File> file = make<File>(std::move(f));
    // The vector's ComPtr adds a reference and the local one drops its own at the end of the
    // round, which leaves the collection as the sole owner.
    items.emplace_back(static_cast<ICoreWebView2File*>(file.Get()));
  }
  objects_ = make<Objects>(std::move(items));
}

HRESULT MessageReceived::get_Source(LPWSTR* value) { return giveString(source_, value); }
HRESULT MessageReceived::get_WebMessageAsJson(LPWSTR* value) { return giveString(json_, value); }
HRESULT MessageReceived::TryGetWebMessageAsString(LPWSTR* value) {
  // Among JSON texts only a string starts with a quote. Its outer quotes are cut off, so the 7
  // characters of "ready" yield the 5 between them; numbers, objects and the rest give
  // E_INVALIDARG.
  bool isString = !json_.empty() && json_.front() == L'"';
  return isString ? giveString(json_.substr(1, json_.size() - 2), value) : E_INVALIDARG;
}
HRESULT MessageReceived::get_AdditionalObjects(ICoreWebView2ObjectCollectionView** value) {
  return give(objects_, value);
}

}  // namespace standin
