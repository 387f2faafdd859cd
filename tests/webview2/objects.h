// The stand-in's COM objects: one counted base, and the small objects the events carry.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "runtime.h"
#include "stubs.h"

namespace standin {

using Microsoft::WRL::ComPtr;

// IUnknown for one interface chain, booked in the ledger. An object at zero is never freed:
// it stays behind so that a Release too many is caught instead of corrupting memory.
template <class Stub>
class Com : public Stub {
 public:
  // A new object counts as live until Release brings it to zero. The list may name only interfaces
  // that Stub derives from, since QueryInterface answers them all with the same pointer.
  explicit Com(std::initializer_list<IID> iids) : iids_(iids) { ++ledger().live; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    for (const IID& iid : iids_) {
      // IID_IUnknown matches on the first round, so it need not be listed, but the list must not
      // be empty.
      if (IsEqualIID(riid, iid) || IsEqualIID(riid, IID_IUnknown)) {
        *out = static_cast<Stub*>(this);
        AddRef();
        return S_OK;
      }
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Neither this nor Release checks the thread: references may come and go on any thread, which is
  // why the count is atomic.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Reaching zero takes the object out of the live count and calls released() in place of a
  // delete. One Release more moves the count from 0 to -1; it is put back to 0 and booked in
  // overReleases, and released() does not run again.
  ULONG STDMETHODCALLTYPE Release() override {
    long n = --refs_;
    if (n < 0) {
      ++refs_;
      ++ledger().overReleases;
      return 0;
    }
    if (n == 0) {
      --ledger().live;
      released();
    }
    return ULONG(n);
  }

 protected:
  // As nothing deletes the object, its members are not destroyed either. A class that holds
  // references has to drop them in an override, or the objects behind them would stay in the live
  // count.
  virtual void released() {}  // let go of what the object holds

 private:
  std::vector<IID> iids_;
  // Starts at one, the reference that make() hands to its ComPtr.
  std::atomic<long> refs_{1};
};

// A new object with its one reference, owned by the ComPtr (mingw's Attach would add one).
template <class T, class... A>
ComPtr<T> make(A&&... a) {
  // ReleaseAndGetAddressOf exposes the raw slot, so the pointer goes in without an AddRef and the
  // count stays at the one it was built with.
  ComPtr<T> p;
  *p.ReleaseAndGetAddressOf() = new T(std::forward<A>(a)...);  // the count owns it from here
  return p;
}

// Holds nothing but a string, so it has no need of released().
class File final : public Com<StubICoreWebView2File> {
 public:
  explicit File(std::wstring path) : Com({IID_ICoreWebView2File}), path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* value) override;

 private:
  std::wstring path_;
};

// Owns a reference on each item and gives them up when its own count reaches zero. An item the
// program still holds then lives on by the program's reference.
class Objects final : public Com<StubICoreWebView2ObjectCollectionView> {
 public:
  explicit Objects(std::vector<ComPtr<IUnknown>> items)
      : Com({IID_ICoreWebView2ObjectCollectionView}), items_(std::move(items)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override;
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) override;

 protected:
  void released() override { items_.clear(); }

 private:
  std::vector<ComPtr<IUnknown>> items_;
};

// Fixed once built: only the address varies, and the method reads as GET.
class Request final : public Com<StubICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : Com({IID_ICoreWebView2WebResourceRequest}), uri_(uri) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* value) override;

 private:
  std::wstring uri_;
};

// Keeps its own reference on the body stream until its count reaches zero, so the creator may
// release the stream right after construction. Status, reason and headers are stored as given,
// without parsing.
class Response final : public Com<StubICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Com({IID_ICoreWebView2WebResourceResponse}),
        content(content),
        status(status),
        reason(std::move(reason)),
        headers(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override;

  ComPtr<IStream> content;
  int status;
  std::wstring reason, headers;

 protected:
  void released() override { content.Reset(); }
};

// Starts with a request and no response, so a response still null after the handlers have run
// means that they left none.
class ResourceRequested final : public Com<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceRequested(std::wstring uri)
      : Com({IID_ICoreWebView2WebResourceRequestedEventArgs}), request(make<Request>(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override;
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** value) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override;
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) override;

  ComPtr<ICoreWebView2WebResourceRequest> request;
  ComPtr<ICoreWebView2WebResourceResponse> response;

 protected:
  void released() override {
    request.Reset();
    response.Reset();
  }
};

class NavigationStarting final : public Com<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationStarting(std::wstring uri)
      : Com({IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override;
  bool cancel = false;

 private:
  std::wstring uri_;
};

// ok_ decides both getters: true reads as success with status UNKNOWN, false as failure with
// CANNOT_CONNECT.
class NavigationCompleted final : public Com<StubICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit NavigationCompleted(bool ok)
      : Com({IID_ICoreWebView2NavigationCompletedEventArgs}), ok_(ok) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override;

 private:
  bool ok_;
};

// handled starts false, which tells a request the program ignored from one it took over with
// put_Handled(TRUE).
class NewWindowRequested final : public Com<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowRequested(std::wstring uri)
      : Com({IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override;
  bool handled = false;

 private:
  std::wstring uri_;
};

// The constructor wraps the file paths in File objects. The collection is made even for a message
// without files, so the program then gets a count of 0 and not a null pointer.
class MessageReceived final : public Com<StubICoreWebView2WebMessageReceivedEventArgs2> {
 public:
  MessageReceived(std::wstring source, std::wstring json, std::vector<std::wstring> files);
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE
  get_AdditionalObjects(ICoreWebView2ObjectCollectionView** value) override;

 protected:
  void released() override { objects_.Reset(); }

 private:
  std::wstring source_, json_;
  ComPtr<ICoreWebView2ObjectCollectionView> objects_;
};

// Lists three IIDs because the settings interfaces extend one another and one pointer serves them
// all. The switches start on, and the setters here record what the program turned off.
class Settings final : public Com<StubICoreWebView2Settings3> {
 public:
  Settings()
      : Com({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3}) {}
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set(devTools, v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return set(contextMenus, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set(zoom, v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set(statusBar, v); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return set(acceleratorKeys, v);
  }
  bool devTools = true, contextMenus = true, zoom = true, statusBar = true, acceleratorKeys = true;

 private:
  // Any nonzero BOOL is stored as true, 2 as well as 1. A call from a stray thread leaves the
  // field as it was.
  HRESULT set(bool& field, BOOL v) {
    if (!onThread()) return wrongThread();
    field = v != FALSE;
    return S_OK;
  }
};

}  // namespace standin
