// A COM handler object around a function, for the web view's completion and event handlers.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <memory>

namespace bv {

template <class I, class... Args>
class ComCallback final : public I {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  static Microsoft::WRL::ComPtr<I> make(const IID& iid, Fn fn) {
    // The object owns itself through its reference count from here on.
    auto obj = std::make_unique<ComCallback>(iid, std::move(fn));
    // Its one reference goes to p as it is: mingw's Attach would add a second that is never let go.
    Microsoft::WRL::ComPtr<I> p;
    *p.ReleaseAndGetAddressOf() = obj.release();
    return p;
  }

  ComCallback(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  const IID& iid_;
  Fn fn_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace bv
