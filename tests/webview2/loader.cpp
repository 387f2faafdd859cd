// The loader's two functions, and what the tests ask of the stand-in.
#include <windows.h>
#include <objbase.h>

#include "webview.h"

using namespace standin;

namespace {

// The documented rule: the environment is made on a thread in a single-threaded apartment.
HRESULT apartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  HRESULT hr = CoGetApartmentType(&type, &qualifier);
  if (FAILED(hr)) return hr;  // CO_E_NOTINITIALIZED
  return type == APTTYPE_STA || type == APTTYPE_MAINSTA ? S_OK : RPC_E_CHANGED_MODE;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) saveLedger();  // what the program left behind
  return TRUE;
}

HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = coString(kVersion);
  return S_OK;
}

HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  if (HRESULT hr = apartment(); FAILED(hr)) return hr;
  bindThread();
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> d = done;
  UINT delay = UINT(_wtoi(envText(L"BRIMVALE_WEBVIEW2_START_MS").c_str()));
  later([d] { d->Invoke(S_OK, make<Environment>().Get()); }, delay);
  return S_OK;
}

// The counts of the ledger, for the tests.
struct StandInCounts {
  long live, overReleases, wrongThread, reentered, positionChanges, hostMessages;
};

void StandInRead(StandInCounts* out) {
  Ledger& l = ledger();
  *out = {l.live, l.overReleases, l.wrongThread, l.reentered, l.positionChanges, l.hostMessages};
}

// A web message from the page, with files as a drop hands them over.
void StandInPageMessage(const wchar_t* json, const wchar_t* const* files, int count) {
  if (WebView::last)
    WebView::last->pageMessage(json, std::vector<std::wstring>(files, files + count));
}

}  // extern "C"
